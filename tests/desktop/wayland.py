"""Driving the real tuner on a headless Wayland compositor (headless_sway.py), with the same
methods as x11.TunerWindow: find its window, click in it, read its pixels, close it as the
compositor's own close does. Input goes through the compositor's seat (a virtual pointer, a
virtual keyboard through wtype), pixels come from its screen capture (grim), the window's place
and facts from its tree."""

import contextlib
import subprocess
import time

import tuner_tables
from headless_sway import Sway
from tuner_process import TunerProcess
from wayland_wire import VirtualPointer


def park_pointer(compositor):
    """The compositor's pointer to the bottom-right corner of its layout, away from where
    windows appear."""
    pointer = VirtualPointer(compositor.client_env())
    try:
        width, height = compositor.layout_size
        pointer.move(width - 1, height - 1, compositor.layout_size)
        pointer.sync()
    finally:
        pointer.close()


class TunerWindow(TunerProcess):
    def __init__(self, binary, compositor=None, env=None, **popen):
        """The tuner started on `compositor` (by default the one the environment names)."""
        self.compositor = compositor or Sway.from_environment()
        self._pointer = None
        self.process = subprocess.Popen([binary], env=self.compositor.client_env(env), **popen)
        self.node = self._wait_for_window(timeout=20)

    def _wait_for_window(self, timeout):
        deadline = time.monotonic() + timeout
        title = tuner_tables.title()
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"tuner exited early with {self.process.returncode}")
            for node in self.compositor.windows():
                if node["pid"] == self.process.pid and node.get("name") == title and node.get("visible"):
                    self._wait_until_shown(node, deadline)
                    return node
            time.sleep(0.05)
        raise TimeoutError("the tuner's window did not appear")

    def _wait_until_shown(self, node, deadline):
        """Sway lists a new window before its first frame is on the output (and before input
        finds it where the list says): wait until the output shows more than the plain desktop
        where the window is."""
        rect = node["rect"]
        region = f"{rect['x']},{rect['y']} {rect['width']}x{rect['height']}"
        while time.monotonic() < deadline:
            pixels = self.screenshot(region, scale=1)
            if pixels != pixels[:3] * (len(pixels) // 3):
                return
            time.sleep(0.02)
        raise TimeoutError("the tuner's window was listed but never shown")

    def describe(self):
        """The window as the compositor sees it now (sway's tree node)."""
        for node in self.compositor.windows():
            if node["pid"] == self.process.pid:
                return node
        return None

    def origin(self, node=None):
        """Layout position of the window's top-left corner, in logical pixels (of `node`, the
        window as the compositor last described it, or as it describes it now)."""
        node = node or self.describe()
        return node["rect"]["x"] + node["window_rect"]["x"], node["rect"]["y"] + node["window_rect"]["y"]

    def _pointer_at(self, x, y):
        if self._pointer is None:
            self._pointer = VirtualPointer(self.compositor.client_env())
        ox, oy = self.origin()
        self._pointer.move(ox + x, oy + y, self.compositor.layout_size)
        return self._pointer

    def click(self, x, y, button=1):
        """A real click at window coordinates, through the compositor's seat. Returns the moment
        (time.monotonic()) the button went down, after the window's place was asked of the
        compositor (a round trip of some milliseconds that is no part of the click)."""
        pointer = self._pointer_at(x, y)
        sent = time.monotonic()
        pointer.button(button, True)
        pointer.button(button, False)
        pointer.sync()
        return sent

    def press(self, x, y, button=1):
        """The first half of a click: the pointer to window coordinates, the button down."""
        pointer = self._pointer_at(x, y)
        pointer.button(button, True)
        pointer.sync()

    def move(self, x, y):
        """The pointer to window coordinates, buttons as they are (a drag while one is down)."""
        self._pointer_at(x, y).sync()

    def release(self, button=1):
        """The second half of a click, wherever the pointer is."""
        if self._pointer is None:
            self._pointer = VirtualPointer(self.compositor.client_env())
        self._pointer.button(button, False)
        self._pointer.sync()

    @contextlib.contextmanager
    def clicker(self):
        """For many clicks in quick succession (x11.TunerWindow.clicker): the window's place is
        read once, and one pointer serves every click."""
        ox, oy = self.origin()
        pointer = VirtualPointer(self.compositor.client_env())
        try:
            def click(x, y, button=1):
                pointer.move(ox + x, oy + y, self.compositor.layout_size)
                pointer.button(button, True)
                pointer.button(button, False)
                pointer.sync()

            yield click
        finally:
            pointer.close()

    def key(self, name, down=True, up=True):
        """A key by its XKB name ("space", "Tab"), through a virtual keyboard of the seat."""
        argv = ["wtype"] + (["-P", name] if down else []) + (["-p", name] if up else [])
        subprocess.run(argv, env=self.compositor.client_env(), check=True, timeout=10)

    def key_async(self, name, hold_ms):
        """The key pressed now and let go hold_ms later, while the caller goes on: the wtype
        process, to wait() for."""
        return subprocess.Popen(["wtype", "-P", name, "-s", str(hold_ms), "-p", name],
                                env=self.compositor.client_env())

    def grab(self, x, y, width, height):
        """The pixels of a rectangle of the window as the output shows them, row by row, each as
        (blue, green, red) bytes, in logical pixels (the output's scale is taken off)."""
        ox, oy = self.origin()
        image = self.screenshot(f"{ox + x},{oy + y} {width}x{height}", scale=1)
        return [bytes(reversed(image[i:i + 3])) for i in range(0, len(image), 3)]

    def screenshot(self, region=None, scale=None, path=None):
        """The output's pixels (of region "X,Y WxH", the whole window by default): raw RGB
        bytes, or a PNG file written to path."""
        if region is None:
            node = self.describe()
            ox, oy = self.origin(node)
            region = f"{ox},{oy} {node['window_rect']['width']}x{node['window_rect']['height']}"
        argv = ["grim", "-g", region] + (["-s", str(scale)] if scale else [])
        env = self.compositor.client_env()
        if path:
            subprocess.run(argv + ["-t", "png", path], env=env, check=True, timeout=20)
            return None
        ppm = subprocess.run(argv + ["-t", "ppm", "-"], env=env, check=True, capture_output=True,
                             timeout=20).stdout
        return _ppm_pixels(ppm)

    def close(self):
        """Ask the window to close, as the compositor's close does (xdg_toplevel.close)."""
        self.compositor.message("command", f"[pid={self.process.pid}] kill")

    def kill(self):
        if self._pointer:
            self._pointer.close()
            self._pointer = None
        super().kill()


def _ppm_pixels(ppm):
    """The RGB bytes of a binary PPM (P6, maximum 255)."""
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        if ppm[at:at + 1] == b"#":
            at = ppm.index(b"\n", at) + 1
            continue
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("grim's PPM is not 8-bit P6")
    return ppm[at + 1:]
