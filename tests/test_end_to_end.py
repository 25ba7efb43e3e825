#!/usr/bin/python3
"""The real tuner in its real window, driven by real mouse clicks through the X server, playing
from the station network: every station button sounds its own tone, one station at a time, a
new click abandons what was opening, the relay shows moving video, and closing the window ends
the process with exit code 0 and silence. Runs inside its own network namespace (root)."""

import os
import sys
import time
import unittest

TESTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))

from station_network.network import StationNetwork, run_self_in_namespace  # noqa: E402
from x11 import TunerWindow  # noqa: E402
from xvfb import Xvfb  # noqa: E402

BINARY = os.environ.get("TUNER_BINARY", "tavrello-radio")

# The 28 station buttons: where they are in the window and the entry each plays.
# clang-format-like alignment kept by hand.
STATION_BUTTONS = [
    # name     left  top  width height entry
    ("按钮1",    8,  80,  64, 24, 22),
    ("按钮2",   80,  80,  64, 24, 20),
    ("按钮3",  152,  80,  64, 24, 4),
    ("按钮4",  224,  80,  64, 24, 16),
    ("按钮5",  296,  80,  72, 24, 1),
    ("按钮6",    8, 112,  64, 24, 19),
    ("按钮7",   80, 112,  64, 24, 8),
    ("按钮8",  152, 112,  96, 24, 7),
    ("按钮9",  256, 112, 104, 24, 2),
    ("按钮10",  16, 144,  96, 24, 11),
    ("按钮11", 240, 144, 128, 24, 3),
    ("按钮12", 160, 208, 104, 24, 23),
    ("按钮13", 200, 176, 136, 24, 17),
    ("按钮15", 136, 144,  96, 24, 15),
    ("按钮16", 240, 240, 104, 24, 13),
    ("按钮14", 416, 184, 112, 32, 21),
    ("按钮19", 408,  80,  72, 24, 14),
    ("按钮20", 496,  80,  72, 24, 18),
    ("按钮21", 584,  80,  72, 24, 9),
    ("按钮22", 664,  80,  64, 24, 6),
    ("按钮23", 408, 112,  72, 24, 19),
    ("按钮24", 496, 112,  72, 24, 8),
    ("按钮25", 584, 112, 104, 24, 7),
    ("按钮26", 408, 144,  88, 24, 2),
    ("按钮27", 512, 144,  80, 24, 15),
    ("按钮28", 608, 144, 104, 24, 3),
    ("按钮29", 584, 192, 112, 24, 5),
    ("按钮30", 488, 232, 120, 24, 17),
]
BUTTONS = {name: (left + width // 2, top + height // 2, entry)
           for name, left, top, width, height, entry in STATION_BUTTONS}
RELAY_BUTTON = "按钮19"

# How long a click may take to sound: the tuner aims far lower, this only tells "plays" from
# "does not play" on a loaded machine.
HEARD_WITHIN = 3.0


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = StationNetwork().start()
        cls.xvfb = Xvfb()
        os.environ.update(cls.xvfb.env())
        cls.env = dict(os.environ, **cls.net.env())

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        cls.net.stop()

    def start_tuner(self):
        tuner = TunerWindow(BINARY, env=self.env)
        self.addCleanup(tuner.kill)
        return tuner

    def click_station(self, tuner, name):
        x, y, entry = BUTTONS[name]
        clicked = time.monotonic()
        tuner.click(x, y)
        return clicked, entry

    def assert_plays_alone(self, entry, since, other=None):
        heard = self.net.probe.wait_for_tone(entry, timeout=HEARD_WITHIN, since=since)
        self.assertIsNotNone(heard, f"entry {entry} not heard within {HEARD_WITHIN} s")
        print(f"entry {entry}: heard {1000 * (heard - since):.0f} ms after the click", flush=True)
        # From the click until the new tone has held for a moment, never two stations at once.
        time.sleep(0.3)
        self.assertLessEqual(self.net.probe.most_at_once(since, time.monotonic()), 1)
        return heard

    def test_every_station_button_sounds_its_own_tone_one_at_a_time(self):
        tuner = self.start_tuner()
        self.assertTrue(self.net.probe.silent(), "the tuner must start silent")
        for name, *_ in STATION_BUTTONS:
            with self.subTest(button=name):
                since, entry = self.click_station(tuner, name)
                self.assert_plays_alone(entry, since)
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)
        self.assertIsNotNone(self.net.probe.wait_for_silence(timeout=2))

    def test_a_click_while_opening_abandons_the_previous_station(self):
        tuner = self.start_tuner()
        first_since, first = self.click_station(tuner, "按钮7")   # entry 8: a playlist to follow
        _, second = self.click_station(tuner, "按钮22")           # entry 6: straight to MMS
        self.assert_plays_alone(second, first_since)
        # The abandoned station never sounds, not even late.
        self.assertIsNone(self.net.probe.wait_for_tone(first, timeout=2.0, since=first_since))
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)

    def test_the_relay_shows_moving_video_in_the_players_uncovered_bands(self):
        tuner = self.start_tuner()
        since, entry = self.click_station(tuner, RELAY_BUTTON)
        self.assert_plays_alone(entry, since)
        time.sleep(0.5)
        # The bands beside and below the advert: left (392..431), right (696..743).
        bands = [(392, 280, 40, 144), (696, 280, 48, 144)]
        first = [tuner.grab(*band) for band in bands]
        time.sleep(0.4)
        second = [tuner.grab(*band) for band in bands]
        for band, a, b in zip(bands, first, second):
            with self.subTest(band=band):
                self.assertGreater(distinct_colours(a), 8, "the band shows no picture")
                self.assertNotEqual(a, b, "the picture does not move")
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)

    def test_closing_while_connecting_or_playing_ends_at_once_with_silence(self):
        cases = [
            # (what, fault on the entry, wait for its tone first)
            ("while connecting to a server that never answers", {17: "blackhole"}, "按钮13", False),
            ("while playing", {}, "按钮9", True),
        ]
        for what, faults, button, plays in cases:
            with self.subTest(what):
                for entry, mode in faults.items():
                    self.net.set_fault(entry, mode)
                    self.addCleanup(self.net.clear_fault, entry)
                tuner = self.start_tuner()
                since, entry = self.click_station(tuner, button)
                if plays:
                    self.assertIsNotNone(self.net.probe.wait_for_tone(entry, HEARD_WITHIN, since))
                else:
                    time.sleep(0.5)
                closed = time.monotonic()
                tuner.close()
                self.assertEqual(tuner.wait(timeout=5), 0)
                print(f"{what}: exit {time.monotonic() - closed:.3f} s after close", flush=True)
                self.assertIsNotNone(self.net.probe.wait_for_silence(timeout=2))


def distinct_colours(pixels):
    return len(set(pixels))


if __name__ == "__main__":
    run_self_in_namespace()
    unittest.main(verbosity=2)
