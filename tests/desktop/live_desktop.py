"""What a live test of the real tuner stands in: the station network, a private X server, a
private session bus where the test asks for one, and the environment the tuner is started
with. The test runs itself inside the network's namespace (root) through main()."""

import os
import unittest

from session_bus import SessionBus
from station_network.network import StationNetwork, run_self_in_namespace
from x11 import TunerWindow
from xvfb import Xvfb

BINARY = os.environ.get("TUNER_BINARY", "tavrello-radio")


class LiveTestCase(unittest.TestCase):
    """Sets up once per class: `net` (the station network, with its tone probe), `xvfb` and,
    with `with_session_bus`, `session_bus`; the test's own environment reaches the X server
    (and the bus), and `env`, the tuner's, the network too, with `tuner_env` over it. All is
    undone after the class, also when its set-up fails half-way."""

    with_session_bus = False
    tuner_env = {}

    @classmethod
    def setUpClass(cls):
        cls.net = StationNetwork().start()
        cls.addClassCleanup(cls.net.stop)
        cls.xvfb = Xvfb()
        cls.addClassCleanup(cls.xvfb.stop)
        os.environ.update(cls.xvfb.env())
        if cls.with_session_bus:
            cls.session_bus = SessionBus()
            cls.addClassCleanup(cls.session_bus.stop)
            os.environ.update(cls.session_bus.env())
        cls.env = {**os.environ, **cls.net.env(), **cls.tuner_env}

    def start_tuner(self, env=None):
        """The tuner, started with `env` (the class's by default), killed after the test if it
        is still running."""
        tuner = TunerWindow(BINARY, env=env or self.env)
        self.addCleanup(tuner.kill)
        return tuner


def main():
    run_self_in_namespace()
    unittest.main(verbosity=2)
