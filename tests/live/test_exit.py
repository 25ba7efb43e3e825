#!/usr/bin/python3
"""The real binary on the desktop it is started on (an X display, or a Wayland compositor with
TUNER_DESKTOP=wayland): closing its window ends the process with exit code 0."""

import os
import subprocess
import sys
import time
import unittest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))
import tuner_tables  # noqa: E402
from live_desktop import open_tuner  # noqa: E402

BINARY = os.environ.get("TUNER_BINARY", "tavrello-radio")
CLOSES = 50


class ExitTest(unittest.TestCase):
    def test_closing_the_window_ends_with_exit_code_zero(self):
        for settle in (0.0, 1.0):
            with self.subTest(settle_seconds=settle):
                tuner = open_tuner(BINARY)
                try:
                    time.sleep(settle)
                    tuner.close()
                    self.assertEqual(tuner.wait(timeout=10), 0)
                finally:
                    tuner.kill()

    def test_a_window_closed_at_once_never_hangs(self):
        # A close that can hang now and then (on Wayland, Qt 6.4's teardown of its connection
        # to the compositor once did, in a few closes of a hundred) shows only over many.
        hung = 0
        for _ in range(CLOSES):
            tuner = open_tuner(BINARY, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                tuner.close()
                try:
                    self.assertEqual(tuner.process.wait(timeout=10), 0)
                except subprocess.TimeoutExpired:
                    hung += 1
            finally:
                tuner.kill()
        self.assertEqual(hung, 0, f"{hung} of {CLOSES} closes left the tuner running")

    def test_clicks_leave_the_exit_code_at_zero(self):
        tuner = open_tuner(BINARY)
        try:
            # The route heading: runs nothing. A station button: the player gets an address.
            tuner.click(*tuner_tables.control("按钮17").centre)
            tuner.click(*tuner_tables.control("按钮1").centre)
            tuner.click(150, 30)   # the window's own surface
            time.sleep(0.3)
            self.assertIsNone(tuner.process.poll())
            tuner.close()
            self.assertEqual(tuner.wait(timeout=10), 0)
        finally:
            tuner.kill()


if __name__ == "__main__":
    unittest.main(verbosity=2)
