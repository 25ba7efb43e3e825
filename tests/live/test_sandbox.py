#!/usr/bin/python3
"""The engine host's sandbox, tried from inside: a program of the test build applies the host's
sandbox and then tries what it must never manage (read or write the user's files, create a file in /tmp, bind
or listen on a port, start a program, trace or signal the window, reach an abstract socket such as
the display's), and says how each try ended. Every try that the kernel's Landlock ABI and the
seccomp filter can refuse must be refused, and nothing it tried may have happened. Then the same
as on a kernel with the oldest Landlock ABI, where the host applies what there is, names what it
could not on stderr, and still refuses what seccomp refuses."""

import json
import os
import socket
import subprocess
import tempfile
import unittest

PROBE = os.environ.get("TUNER_ENGINE_HOST_PROBE", "tavrello-engine-host-probe")

ALWAYS_REFUSED = [
    "read a file in the user's home", "create a file in /tmp", "write to a file in the user's home",
    "bind a TCP port", "bind a UDP port", "listen on a TCP port", "execve /bin/true", "ptrace the window",
]
# Refused only where the kernel can scope a sandbox (Landlock ABI 6 and later).
SCOPED = ["signal the window", "connect to an abstract socket outside"]


class Sandbox(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.secret = os.path.join(self.home.name, "secret.txt")
        with open(self.secret, "w") as f:
            f.write("the user's own\n")
        # A listener the host must not reach, in the abstract namespace like the display's.
        self.abstract = f"tavrello-sandbox-test-{os.getpid()}"
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind("\0" + self.abstract)
        self.listener.listen(1)
        self.listener.setblocking(False)
        self.addCleanup(self.listener.close)
        if os.path.exists("/tmp/tavrello-sandbox-probe"):
            os.unlink("/tmp/tavrello-sandbox-probe")

    def probe(self, abi=None):
        env = {**os.environ, "HOME": self.home.name}
        if abi is not None:
            env["TUNER_LANDLOCK_ABI"] = str(abi)
        done = subprocess.run([PROBE, self.secret, str(os.getpid()), self.abstract],
                              env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [json.loads(line) for line in done.stdout.splitlines()]
        report, tries = lines[0], {line["try"]: line for line in lines[1:]}
        print(f"Landlock ABI {report['landlock_abi']}, not applied: {report['not_applied']}")
        for name, line in tries.items():
            print(f"  {name}: {'refused (' + line['error'] + ')' if line['refused'] else 'NOT refused'}")
        return report, tries

    def assert_nothing_happened(self, scoped):
        with open(self.secret) as f:
            self.assertEqual(f.read(), "the user's own\n")
        self.assertFalse(os.path.exists("/tmp/tavrello-sandbox-probe"))
        if scoped:
            with self.assertRaises(BlockingIOError):
                self.listener.accept()

    def test_every_forbidden_try_is_refused(self):
        report, tries = self.probe()
        self.assertTrue(report["no_new_privs"])
        self.assertTrue(report["seccomp"])
        self.assertGreaterEqual(report["landlock_abi"], 1, "this kernel has no Landlock")
        for name in ALWAYS_REFUSED + (SCOPED if report["landlock_abi"] >= 6 else []):
            with self.subTest(name):
                self.assertTrue(tries[name]["refused"], tries[name])
        self.assert_nothing_happened(scoped=report["landlock_abi"] >= 6)

    def test_on_an_older_kernel_what_there_is_still_holds(self):
        report, tries = self.probe(abi=1)
        self.assertEqual(report["landlock_abi"], 1)
        self.assertTrue(report["seccomp"])
        self.assertTrue(any("ABI 4" in what for what in report["not_applied"]), report)
        self.assertTrue(any("ABI 6" in what for what in report["not_applied"]), report)
        for name in ALWAYS_REFUSED:
            with self.subTest(name):
                self.assertTrue(tries[name]["refused"], tries[name])
        self.assert_nothing_happened(scoped=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
