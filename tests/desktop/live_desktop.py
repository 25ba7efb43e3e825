"""What a live test of the real tuner stands in: the station network, a private desktop (an X
server, or a Wayland compositor when TUNER_DESKTOP=wayland), a private session bus where the
test asks for one, and the environment the tuner is started with. The test runs itself inside
the network's namespace (root) through main()."""

import os
import unittest

import wayland
import x11
from headless_sway import HeadlessSway
from session_bus import SessionBus
from station_network.network import StationNetwork, run_self_in_namespace
from xvfb import Xvfb

BINARY = os.environ.get("TUNER_BINARY", "tavrello-radio")
DESKTOP = os.environ.get("TUNER_DESKTOP", "x11")
if DESKTOP not in ("x11", "wayland"):
    raise SystemExit(f"TUNER_DESKTOP is {DESKTOP!r}: x11 or wayland")


def open_tuner(binary, env=None, desktop=None, **popen):
    """The tuner started and its window found, on the desktop the test runs on (`desktop`, or
    the one the environment names): an x11.TunerWindow or a wayland.TunerWindow, driven alike."""
    if DESKTOP == "wayland":
        return wayland.TunerWindow(binary, desktop, env=env, **popen)
    return x11.TunerWindow(binary, env=env, **popen)


def park_pointer(desktop):
    """The pointer off where windows show on `desktop` (an Xvfb or a HeadlessSway): a window
    that appears under the pointer is being used (the pointer came over it)."""
    if isinstance(desktop, HeadlessSway):
        wayland.park_pointer(desktop)
    else:
        x11.park_pointer()


class LiveTestCase(unittest.TestCase):
    """Sets up once per class: `net` (the station network, with its tone probe), `desktop` (the
    X server or the compositor) and, with `with_session_bus`, `session_bus`; the test's own
    environment reaches the desktop (and the bus), and `env`, the tuner's, the network too,
    with `tuner_env` over it. All is undone after the class, also when its set-up fails
    half-way."""

    with_session_bus = False
    tuner_env = {}

    @classmethod
    def setUpClass(cls):
        cls.net = StationNetwork().start()
        cls.addClassCleanup(cls.net.stop)
        cls.desktop = HeadlessSway() if DESKTOP == "wayland" else Xvfb()
        cls.addClassCleanup(cls.desktop.stop)
        os.environ.update(cls.desktop.env())
        if DESKTOP == "wayland":
            os.environ.pop("DISPLAY", None)
        if cls.with_session_bus:
            cls.session_bus = SessionBus()
            cls.addClassCleanup(cls.session_bus.stop)
            os.environ.update(cls.session_bus.env())
        cls.env = {**os.environ, **cls.net.env(), **cls.tuner_env}

    def park_pointer(self):
        park_pointer(self.desktop)

    def start_tuner(self, env=None, **popen):
        """The tuner, started with `env` (the class's by default), killed after the test if it
        is still running."""
        tuner = open_tuner(BINARY, env=env or self.env, desktop=self.desktop, **popen)
        self.addCleanup(tuner.kill)
        return tuner


def main():
    run_self_in_namespace()
    unittest.main(verbosity=2)
