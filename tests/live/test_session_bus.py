#!/usr/bin/python3
"""The real tuner where no session bus is to be had: no address and nothing usable in
XDG_RUNTIME_DIR, or an address nothing listens at. Each time it starts, shows its window,
exits with code 0 when closed, and never reaches for libdbus's autolaunch (dbus-launch, which
would hold start-up for seconds and leave a daemon behind), whether dbus-launch is missing or
installed; the browser it starts gets the bus address the tuner was given, untouched.

Where a case needs dbus-launch missing, a stand-in that only records its call is mounted over
it. A plain libdbus client in the same surroundings shows each time that the detectors work:
it reaches for autolaunch exactly where the case says libdbus would.
Runs inside its own network, mount and pid namespace (root)."""

import contextlib
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))

from Xlib import X, display  # noqa: E402

import tuner_tables  # noqa: E402
from live_desktop import BINARY  # noqa: E402
from station_network.network import run_self_in_namespace  # noqa: E402
from x11 import TunerWindow  # noqa: E402
from xvfb import Xvfb  # noqa: E402

# Where libdbus runs dbus-launch from first; it falls back to a search of PATH.
DBUS_LAUNCH = "/usr/bin/dbus-launch"
PAVILION_LINK = tuner_tables.control("图片框10").centre  # opens a web page on a press

# Run in place of dbus-launch (mounted over it, so $0 names the real one): records its call.
STAND_IN = """#!/bin/sh
echo "$@" >> '{calls}'
exit 1
"""
RECORDING_OPENER = """#!/bin/sh
env > "$0.env.tmp" && mv "$0.env.tmp" "$0.env"
"""
# A plain libdbus client asking for the session bus (Debian's python3-dbus).
CLIENT = """import dbus
try:
    dbus.SessionBus()
except dbus.DBusException:
    pass
"""

# (case, how the bus environment is made, dbus-launch: "missing" or "installed",
#  whether libdbus itself would autolaunch there)
CASES = [
    ("no address, no XDG_RUNTIME_DIR", "none", "missing", True),
    ("no address, empty XDG_RUNTIME_DIR", "empty-runtime-dir", "missing", True),
    ("no address, a plain file at XDG_RUNTIME_DIR/bus", "file-for-bus", "missing", True),
    ("an address nothing listens at", "dead-address", "missing", False),
    ("no address, dbus-launch installed", "empty-runtime-dir", "installed", True),
]


def processes_named(*names):
    """Pids of the processes of this pid namespace with one of these names."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip() in names:
                    found.append(int(pid))
        except OSError:
            pass
    return found


def autolaunch_selection_owned(display_name):
    """Whether the X server holds dbus-launch's record of an autolaunched bus (the selection it
    owns for this user and machine while the bus lives)."""
    machine_id = ""
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        if os.path.exists(path):
            with open(path) as f:
                machine_id = f.read().strip()
            break
    user = pwd.getpwuid(os.getuid()).pw_name
    connection = display.Display(display_name)
    try:
        atom = connection.intern_atom(f"_DBUS_SESSION_BUS_SELECTION_{user}_{machine_id}",
                                      only_if_exists=True)
        return atom != X.NONE and connection.get_selection_owner(atom) != X.NONE
    finally:
        connection.close()


class Case:
    """One case's surroundings: a folder with the stand-in dbus-launch and a recording opener
    first in PATH, a home, the bus environment, an X server; all undone by the stack."""

    def __init__(self, test, stack, kind, dbus_launch):
        self.dir = tempfile.mkdtemp(prefix="tuner-session-bus-")
        stack.callback(shutil.rmtree, self.dir, ignore_errors=True)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.calls = os.path.join(self.dir, "dbus-launch.calls")
        for name, text in [("dbus-launch", STAND_IN.format(calls=self.calls)),
                           ("xdg-open", RECORDING_OPENER)]:
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.opener_env = os.path.join(self.bin, "xdg-open.env")
        if dbus_launch == "installed":
            test.assertTrue(os.access(DBUS_LAUNCH, os.X_OK),
                            "dbus-launch (package dbus-x11) is needed: ./setup.sh --tests")
        elif os.path.exists(DBUS_LAUNCH):
            # Mounted in this namespace only; with no real one, libdbus finds it in PATH.
            subprocess.run(["mount", "--bind", os.path.join(self.bin, "dbus-launch"), DBUS_LAUNCH],
                           check=True)
            stack.callback(subprocess.run, ["umount", DBUS_LAUNCH], check=True)
        stack.callback(self.end_launches)
        self.xvfb = Xvfb()
        stack.callback(self.xvfb.stop)
        # The window is found and driven through DISPLAY.
        stack.enter_context(unittest.mock.patch.dict(os.environ, DISPLAY=self.xvfb.display))
        self.env = dict(self.bus_environment(kind), **self.xvfb.env())

    def bus_environment(self, kind):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS")}
        # dbus-launch keeps a note of a bus it launched in the home folder.
        env["HOME"] = os.path.join(self.dir, "home")
        os.mkdir(env["HOME"])
        env["PATH"] = self.bin + ":" + env.get("PATH", "/usr/bin:/bin")
        runtime = os.path.join(self.dir, "runtime")
        if kind in ("empty-runtime-dir", "file-for-bus", "dead-address"):
            os.mkdir(runtime, 0o700)
            env["XDG_RUNTIME_DIR"] = runtime
        if kind == "file-for-bus":
            open(os.path.join(runtime, "bus"), "w").close()
        if kind == "dead-address":
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.dir, "no-bus-here")
        return env

    def launched(self):
        """What an autolaunch leaves behind: the stand-in's record, a running dbus-launch or
        bus daemon, dbus-launch's selection on the X server."""
        signs = []
        if os.path.exists(self.calls):
            with open(self.calls) as f:
                signs.append("dbus-launch called: " + f.read().strip())
        if processes_named("dbus-daemon", "dbus-launch"):
            signs.append("a bus daemon or dbus-launch runs")
        if autolaunch_selection_owned(self.xvfb.display):
            signs.append("an autolaunched bus is announced on the X server")
        return signs

    def end_launches(self):
        for pid in processes_named("dbus-daemon", "dbus-launch"):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


class SessionBusTest(unittest.TestCase):
    def test_no_session_bus_is_ever_launched(self):
        for case, kind, dbus_launch, libdbus_autolaunches in CASES:
            with self.subTest(case=case), contextlib.ExitStack() as stack:
                self.assertEqual(processes_named("dbus-daemon", "dbus-launch"), [])
                self.check(Case(self, stack, kind, dbus_launch), stack, libdbus_autolaunches)

    def check(self, case, stack, libdbus_autolaunches):
        started = time.monotonic()
        tuner = TunerWindow(BINARY, env=case.env)
        stack.callback(tuner.kill)
        print(f"  window mapped {time.monotonic() - started:.2f} s after start", file=sys.stderr)
        tuner.click(*PAVILION_LINK)
        deadline = time.monotonic() + 10
        while not os.path.exists(case.opener_env) and time.monotonic() < deadline:
            time.sleep(0.05)
        tuner.close()
        self.assertEqual(tuner.wait(timeout=20), 0)
        self.assertEqual(case.launched(), [])

        # The browser's opener saw the bus address exactly as the tuner was given it.
        self.assertTrue(os.path.exists(case.opener_env), "the link never reached the opener")
        with open(case.opener_env) as f:
            seen = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(seen.get("DBUS_SESSION_BUS_ADDRESS"),
                         case.env.get("DBUS_SESSION_BUS_ADDRESS"))

        # The same surroundings make a plain libdbus client reach for autolaunch, or not.
        subprocess.run([sys.executable, "-c", CLIENT], env=case.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(bool(case.launched()), libdbus_autolaunches)


if __name__ == "__main__":
    run_self_in_namespace()
    unittest.main(verbosity=2)
