#!/usr/bin/python3
"""The real tuner in its real window, driven by real mouse clicks through the X server, playing
from the station network: every station button sounds its own tone, one station at a time, a
new click abandons what was opening, the relay shows moving video, and closing the window ends
the process with exit code 0 and silence. Runs inside its own network namespace (root)."""

import os
import sys
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))

import tuner_tables  # noqa: E402
from live_desktop import LiveTestCase, main  # noqa: E402
from tuner_process import engine_started, maps_library, thread_names  # noqa: E402

# The 28 station buttons in the catalogue's order: where a click lands on each, the entry it plays.
BUTTONS = tuner_tables.station_clicks()
RELAY_BUTTON = "按钮19"

# How long a click may take to sound: the tuner aims far lower (the bench holds that), this only
# tells "plays" from "does not play" on a machine as busy as it gets.
HEARD_WITHIN = 10.0
# How long the tuner may take to end after its window is closed before it counts as hung (how
# long it takes is the bench's figure).
HUNG_AFTER = 5.0
# What the window's process loads only once it is used: the resolver's module and Qt Network.
NETWORK_LIBRARIES = ("tavrello-resolver.so", "libQt6Network.so")
# How long the window is left alone after it is shown, to hear that nothing plays by itself.
LEFT_ALONE = 1.5


class EndToEnd(LiveTestCase):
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
        started = time.monotonic()
        self.park_pointer()
        tuner = self.start_tuner()
        # Nothing sounds while the window is left alone, nor does the window ask a server for
        # anything.
        time.sleep(LEFT_ALONE)
        self.assertEqual(self.net.probe.most_at_once(started, time.monotonic()), 0,
                         "the tuner sounded before any click")
        self.assertEqual([r for r in self.net.requests(since=started) if r.get("kind") == "request"],
                         [], "the tuner went on the network")
        # Nor does the window's process hold the network stack: Qt Network and what it links
        # load with the resolver's module, when the window is first used.
        for library in NETWORK_LIBRARIES:
            self.assertFalse(maps_library(tuner.process.pid, library),
                             f"{library} loaded before the window was used")
        for name in BUTTONS:
            with self.subTest(button=name):
                since, entry = self.click_station(tuner, name)
                self.assert_plays_alone(entry, since)
        for library in NETWORK_LIBRARIES:
            self.assertTrue(maps_library(tuner.process.pid, library), f"{library} never loaded")
        # The engine runs none of its built-in scripts (newer engines load several by default,
        # each in a thread named after it).
        self.assertEqual([name for name in thread_names(tuner.process.pid) if "lua" in name], [])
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
        bands = uncovered_bands()
        first = [tuner.grab(*band) for band in bands]
        time.sleep(0.4)
        second = [tuner.grab(*band) for band in bands]
        for band, a, b in zip(bands, first, second):
            with self.subTest(band=band):
                self.assertGreater(distinct_colours(a), 8, "the band shows no picture")
                self.assertNotEqual(a, b, "the picture does not move")
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)

    def test_closing_while_connecting_or_playing_ends_with_exit_code_zero_and_silence(self):
        cases = [
            # (what, fault on the button's entry, wait for its tone first)
            ("while connecting to a server that never answers", "blackhole", "按钮13", False),
            ("while playing", None, "按钮9", True),
        ]
        for what, fault, button, plays in cases:
            with self.subTest(what):
                if fault:
                    self.net.set_fault(BUTTONS[button][2], fault)
                    self.addCleanup(self.net.clear_fault, BUTTONS[button][2])
                tuner = self.start_tuner()
                since, entry = self.click_station(tuner, button)
                if plays:
                    self.assertIsNotNone(self.net.probe.wait_for_tone(entry, HEARD_WITHIN, since))
                else:
                    self.wait_until_connecting(tuner, entry, since)
                closed = time.monotonic()
                tuner.close()
                self.assertEqual(tuner.wait(timeout=HUNG_AFTER), 0)
                print(f"{what}: exit {time.monotonic() - closed:.3f} s after close", flush=True)
                self.assertIsNotNone(self.net.probe.wait_for_silence(timeout=2))

    def wait_until_connecting(self, tuner, entry, since, timeout=5.0):
        """Until the server holds the entry's request unanswered and the engine runs: the
        tuner is connecting, past the loading of its engine's library."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            asked = any(r.get("kind") == "request" and r.get("entry") == entry
                        for r in self.net.requests(since=since))
            if asked and engine_started(tuner.process.pid):
                return
            time.sleep(0.02)
        self.fail(f"entry {entry}'s request never reached its server with the engine running")


def uncovered_bands():
    """The player's bands beside the advert that lies over it, left and right, as high as the
    advert: (left, top, width, height)."""
    left, _, width, _ = tuner_tables.control("播放器1").rect
    a_left, a_top, a_width, a_height = tuner_tables.control("图片框11").rect
    return [(left, a_top, a_left - left, a_height),
            (a_left + a_width, a_top, left + width - (a_left + a_width), a_height)]


def distinct_colours(pixels):
    return len(set(pixels))


if __name__ == "__main__":
    main()
