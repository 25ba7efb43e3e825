"""Driving the real tuner on an X display: find its window, click in it, close it as a
window manager would (WM_DELETE_WINDOW)."""

import os
import subprocess
import time

from Xlib import X, display, protocol
from Xlib.ext import xtest

TITLE = "Tavrello网络收音机V1.7 正式版"


class TunerWindow:
    def __init__(self, binary, env=None):
        self.display = display.Display()
        self.process = subprocess.Popen([binary], env=env or os.environ.copy())
        self.window = self._wait_for_window(timeout=20)

    def _wait_for_window(self, timeout):
        deadline = time.monotonic() + timeout
        root = self.display.screen().root
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"tuner exited early with {self.process.returncode}")
            for window in root.query_tree().children:
                if self._title(window) == TITLE and window.get_attributes().map_state == X.IsViewable:
                    return window
            time.sleep(0.05)
        raise TimeoutError("the tuner's window did not appear")

    def _title(self, window):
        utf8 = self.display.intern_atom("UTF8_STRING")
        prop = window.get_full_property(self.display.intern_atom("_NET_WM_NAME"), utf8)
        if prop is not None:
            value = prop.value
            return value.decode("utf-8") if isinstance(value, bytes) else value
        return None

    def origin(self):
        """Screen position of the client area's top-left corner."""
        root = self.display.screen().root
        translated = self.window.translate_coords(root, 0, 0)
        return -translated.x, -translated.y

    def click(self, x, y, button=1):
        """A real click at client-area coordinates, through the X server's input."""
        ox, oy = self.origin()
        xtest.fake_input(self.display, X.MotionNotify, x=ox + x, y=oy + y)
        xtest.fake_input(self.display, X.ButtonPress, button)
        xtest.fake_input(self.display, X.ButtonRelease, button)
        self.display.sync()

    def grab(self, x, y, width, height):
        """The pixels of a rectangle of the client area as the screen shows them, row by row,
        each as (blue, green, red) bytes."""
        image = self.window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        return [bytes(data[i:i + 3]) for i in range(0, len(data), 4)]

    def close(self):
        """Ask the window to close, as the frame's close button does."""
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event)
        self.display.sync()

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.display.close()
