#!/usr/bin/python3
"""The real binary on an X display: closing its window ends the process with exit code 0."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "desktop"))
import tuner_tables  # noqa: E402
from x11 import TunerWindow  # noqa: E402

BINARY = os.environ.get("TUNER_BINARY", "tavrello-radio")


class ExitTest(unittest.TestCase):
    def test_closing_the_window_ends_with_exit_code_zero(self):
        for settle in (0.0, 1.0):
            with self.subTest(settle_seconds=settle):
                tuner = TunerWindow(BINARY)
                try:
                    time.sleep(settle)
                    tuner.close()
                    self.assertEqual(tuner.wait(timeout=10), 0)
                finally:
                    tuner.kill()

    def test_clicks_leave_the_exit_code_at_zero(self):
        tuner = TunerWindow(BINARY)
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
