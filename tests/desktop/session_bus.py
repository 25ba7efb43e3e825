"""A private D-Bus session bus for a test, so the tuner's services and its accessibility tree
are seen by the test alone and never by the desktop the tests run on."""

import os
import signal
import subprocess


class SessionBus:
    def __init__(self):
        # --fork returns once the bus listens; it prints its address and its pid.
        out = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--nosyslog", "--print-address=1", "--print-pid=1"],
            check=True, capture_output=True, text=True).stdout.split()
        self.address, self.pid = out[0], int(out[1])

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
