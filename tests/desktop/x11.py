"""Driving the real tuner on an X display: find its window, click in it, read its pixels,
close it as a window manager would (WM_DELETE_WINDOW).

Each action opens a connection of its own: a long-lived idle connection was seen closed by
the server now and then in the middle of a test, and a fresh one costs next to nothing."""

import contextlib
import os
import subprocess
import time

import tuner_tables
from tuner_process import TunerProcess
from Xlib import X, display, protocol
from Xlib.ext import xtest


@contextlib.contextmanager
def _connection():
    connection = display.Display()
    try:
        yield connection
    finally:
        connection.close()


def park_pointer():
    """The pointer to the screen's bottom-right corner, away from where windows appear."""
    with _connection() as connection:
        screen = connection.screen()
        xtest.fake_input(connection, X.MotionNotify, x=screen.width_in_pixels - 1,
                         y=screen.height_in_pixels - 1)
        connection.sync()


class TunerWindow(TunerProcess):
    def __init__(self, binary, env=None, **popen):
        self.process = subprocess.Popen([binary], env=env or os.environ.copy(), **popen)
        found = self._wait_for_window(timeout=20)
        self.window_id = getattr(found, "id", found)

    def _wait_for_window(self, timeout):
        deadline = time.monotonic() + timeout
        title = tuner_tables.title()
        with _connection() as connection:
            root = connection.screen().root
            while time.monotonic() < deadline:
                if self.process.poll() is not None:
                    raise RuntimeError(f"tuner exited early with {self.process.returncode}")
                for window in root.query_tree().children:
                    if (_title(connection, window) == title
                            and window.get_attributes().map_state == X.IsViewable):
                        return window.id
                time.sleep(0.05)
        raise TimeoutError("the tuner's window did not appear")

    def _window(self, connection):
        return connection.create_resource_object("window", self.window_id)

    def origin(self):
        """Screen position of the client area's top-left corner."""
        with _connection() as connection:
            return self._origin(connection)

    def _origin(self, connection):
        translated = self._window(connection).translate_coords(connection.screen().root, 0, 0)
        return -translated.x, -translated.y

    def click(self, x, y, button=1):
        """A real click at client-area coordinates, through the X server's input. Returns the
        moment (time.monotonic()) the click was sent, after the window's place was looked up."""
        with _connection() as connection:
            ox, oy = self._origin(connection)
            sent = time.monotonic()
            xtest.fake_input(connection, X.MotionNotify, x=ox + x, y=oy + y)
            xtest.fake_input(connection, X.ButtonPress, button)
            xtest.fake_input(connection, X.ButtonRelease, button)
            connection.sync()
            return sent

    def move(self, x, y):
        """The pointer to client-area coordinates, through the X server's input."""
        with _connection() as connection:
            ox, oy = self._origin(connection)
            xtest.fake_input(connection, X.MotionNotify, x=ox + x, y=oy + y)
            connection.sync()

    @contextlib.contextmanager
    def clicker(self):
        """For many clicks in quick succession: yields click(x, y, button=1), which clicks like
        click() but on one connection held open for the whole run (a connection per click
        costs a few milliseconds, too much for a steady stream of clicks). The window's place
        is read once: nothing moves it while the connection is in use."""
        with _connection() as connection:
            ox, oy = self._origin(connection)

            def click(x, y, button=1):
                xtest.fake_input(connection, X.MotionNotify, x=ox + x, y=oy + y)
                xtest.fake_input(connection, X.ButtonPress, button)
                xtest.fake_input(connection, X.ButtonRelease, button)
                connection.sync()

            yield click

    def grab(self, x, y, width, height):
        """The pixels of a rectangle of the client area as the screen shows them, row by row,
        each as (blue, green, red) bytes."""
        with _connection() as connection:
            image = self._window(connection).get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        return [bytes(data[i:i + 3]) for i in range(0, len(data), 4)]

    def close(self):
        """Ask the window to close, as the frame's close button does."""
        with _connection() as connection:
            protocols = connection.intern_atom("WM_PROTOCOLS")
            delete = connection.intern_atom("WM_DELETE_WINDOW")
            window = self._window(connection)
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event)
            connection.sync()


def _title(connection, window):
    utf8 = connection.intern_atom("UTF8_STRING")
    prop = window.get_full_property(connection.intern_atom("_NET_WM_NAME"), utf8)
    if prop is None:
        return None
    value = prop.value
    return value.decode("utf-8") if isinstance(value, bytes) else value
