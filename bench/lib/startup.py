"""Start-up to a painted window, for the tuner and for the floor program.

"Painted" is decided from the screen: once the window is viewable, a few regions that the program
paints and that never animate (red strips, buttons with their captions, the player's face) are read
back with XGetImage every POLL seconds until they have stayed unchanged for STILL seconds. Those
last pixels are the finished window; the window counts as painted at the first poll from which
every region showed them and kept showing them. The time is from just before the process is
started (subprocess.Popen) to that poll, so it is late by at most one poll interval."""

import hashlib
import os
import time

import tuner_tables
import wayland
from x11 import TunerWindow, _title
from Xlib import X, display
from Xlib.error import XError

POLL = 0.004
STILL = 1.0
GIVE_UP = 20.0

# Client-area rectangles (x, y, width, height) that are painted once and then stay.
TUNER_REGIONS = [
    (384, 0, 8, 200),     # red strip between the two groups
    (0, 272, 380, 8),     # red strip above the emblem
    tuner_tables.control("按钮1").rect,   # first station button and its caption (the embedded font)
    tuner_tables.control("按钮30").rect,  # last station button
    (696, 280, 48, 140),  # the player's face beside the advert
    (392, 424, 352, 48),  # the player's status and controls band
    (60, 300, 60, 60),    # the emblem picture
]  # fmt: skip
FLOOR_TITLE = "bench floor"
FLOOR_REGIONS = [
    (8, 16, 104, 24),     # first button
    (608, 144, 104, 24),  # last button
    (300, 300, 100, 100), # the window's plain face
    (700, 450, 40, 40),
]  # fmt: skip


def painted_at(read_regions, deadline, pause):
    """The moment the window counts as painted: read_regions() is polled (pause seconds apart)
    until it has not changed for STILL seconds, and the answer is the first poll from which it
    gave those last pixels and kept giving them."""
    samples = []  # (time, regions)
    since_change = time.monotonic()
    while time.monotonic() < deadline:
        now_pixels = read_regions()
        now = time.monotonic()
        if samples and samples[-1][1] != now_pixels:
            since_change = now
        samples.append((now, now_pixels))
        if now - since_change >= STILL:
            break
        time.sleep(pause)
    final = samples[-1][1]
    painted = samples[-1][0]
    for t, pixels in reversed(samples):
        if pixels != final:
            break
        painted = t
    return painted


class _ChildOutput:
    """The started program's stdout and stderr go to a log file instead of the bench's table:
    fds 1 and 2 point at the log only while the program is started (the child inherits them)."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.saved = None

    def __enter__(self):
        log = os.open(self.log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        self.saved = (os.dup(1), os.dup(2))
        os.dup2(log, 1)
        os.dup2(log, 2)
        os.close(log)

    def restore(self):
        if self.saved:
            for fd, saved in zip((1, 2), self.saved):
                os.dup2(saved, fd)
                os.close(saved)
            self.saved = None

    def __exit__(self, *exc):
        self.restore()


class PaintWatch(TunerWindow):
    """TunerWindow that also times the start-up: `started`, `viewable` and `painted` are
    time.monotonic() values; `startup()` gives painted - started."""

    def __init__(self, binary, env, title, regions, log_path):
        self.title = title
        self.regions = regions
        self.viewable = self.painted = None
        self.display = display.Display()  # kept for the whole watch: it polls the pixels
        self._output = _ChildOutput(log_path)
        self._output.__enter__()
        try:
            self.started = time.monotonic()
            super().__init__(binary, env=env)  # starts the program, then _wait_for_window
        finally:
            self._output.restore()

    def _wait_for_window(self, timeout):
        self._output.restore()
        deadline = time.monotonic() + min(timeout, GIVE_UP)
        # The watch's own X connection, closed when the window is painted, unless the base class
        # keeps one of its own for later (then that one is used).
        kept = getattr(self, "display", None)
        connection = kept or display.Display()
        try:
            while True:
                window = self._find_window(connection, deadline)
                self.viewable = time.monotonic()
                try:
                    self.painted = self._wait_painted(window, deadline)
                    break
                except XError:
                    continue  # the program replaced its window (a toolkit may do so once): look again
        finally:
            if kept is None:
                connection.close()
        return window if kept else window.id

    def _find_window(self, connection, deadline):
        root = connection.screen().root
        name, utf8 = connection.intern_atom("_NET_WM_NAME"), connection.intern_atom("UTF8_STRING")
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.title!r} exited early with {self.process.returncode}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"the window {self.title!r} did not appear")
            for child in root.query_tree().children:
                try:
                    if child.get_attributes().map_state != X.IsViewable:
                        continue
                    prop = child.get_full_property(name, utf8)
                    value = prop.value if prop is not None else b""
                    if (value.decode("utf-8") if isinstance(value, bytes) else value) == self.title:
                        return child
                except XError:  # a window that went away between the query and the look
                    continue
            time.sleep(POLL)

    @staticmethod
    def _regions_now(window, regions):
        digest = []
        for x, y, w, h in regions:
            image = window.get_image(x, y, w, h, X.ZPixmap, 0x00FFFFFF)
            digest.append(hashlib.blake2b(image.data, digest_size=16).digest())
        return tuple(digest)

    def _wait_painted(self, window, deadline):
        return painted_at(lambda: self._regions_now(window, self.regions), deadline, POLL)

    def startup(self):
        return self.painted - self.started


class WaylandPaintWatch(wayland.TunerWindow):
    """PaintWatch on a Wayland compositor: the window counts as viewable when the compositor lists
    it (sway maps a window at its first frame), and as painted by the same rule, its regions read
    back through the compositor's capture (one capture of the window per poll, some 20-30 ms
    apart: coarser than on X11)."""

    def __init__(self, binary, env, title, regions, log_path, compositor):
        self.title = title
        self.regions = regions
        self.viewable = self.painted = None
        self._output = _ChildOutput(log_path)
        self._output.__enter__()
        try:
            self.started = time.monotonic()
            super().__init__(binary, compositor, env=env)  # starts the program, then _wait_for_window
        finally:
            self._output.restore()

    def _wait_for_window(self, timeout):
        self._output.restore()
        deadline = time.monotonic() + min(timeout, GIVE_UP)
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.title!r} exited early with {self.process.returncode}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"the window {self.title!r} did not appear")
            found = [n for n in self.compositor.windows()
                     if n["pid"] == self.process.pid and n.get("name") == self.title and n.get("visible")]
            if found:
                break
            time.sleep(POLL)
        self.viewable = time.monotonic()
        node = found[0]
        self.painted = self._wait_painted(node, deadline)
        return node

    def _regions_now(self, node):
        rect = node["rect"]
        width = rect["width"]
        pixels = self.screenshot(f"{rect['x']},{rect['y']} {width}x{rect['height']}", scale=1)
        digest = []
        for x, y, w, h in self.regions:
            rows = b"".join(pixels[((y + row) * width + x) * 3:((y + row) * width + x + w) * 3] for row in range(h))
            digest.append(hashlib.blake2b(rows, digest_size=16).digest())
        return tuple(digest)

    def _wait_painted(self, node, deadline):
        # Each capture takes longer than a poll's pause on X11: no pause between them.
        return painted_at(lambda: self._regions_now(node), deadline, 0)

    def startup(self):
        return self.painted - self.started
