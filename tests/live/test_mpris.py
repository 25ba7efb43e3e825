#!/usr/bin/python3
"""The real tuner as an MPRIS media player on a private session bus, inside the station
network: after a click on a station it says what plays (status, station, stream title), and
Pause, PlayPause, Stop and Volume sent over the bus act on the sound the way its own controls
do, each change announced with PropertiesChanged. Without a session bus it runs as before.
Runs inside its own network namespace (root)."""

import os
import subprocess
import sys
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))

import tuner_tables  # noqa: E402
from live_desktop import LiveTestCase, main  # noqa: E402

BUS_NAME = "org.mpris.MediaPlayer2.tavrello_radio"
PATH = "/org/mpris/MediaPlayer2"
ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"

# 按钮13 (香港电台第二台) plays entry 17, an ASX playlist titled "Live 2".
_BUTTON = tuner_tables.control("按钮13")
STATION = {"centre": _BUTTON.centre, "entry": _BUTTON.plays, "caption": _BUTTON.caption,
           "address": tuner_tables.address(_BUTTON.plays)}
HEARD_WITHIN = 5.0


class Mpris(LiveTestCase):
    with_session_bus = True

    @classmethod
    def setUpClass(cls):
        import dbus  # Debian's python3-dbus
        cls.dbus = dbus
        super().setUpClass()
        cls.bus = dbus.bus.BusConnection(cls.session_bus.address)
        cls.addClassCleanup(cls.bus.close)

    def properties(self, name=BUS_NAME):
        obj = self.bus.get_object(name, PATH)
        return self.dbus.Interface(obj, "org.freedesktop.DBus.Properties")

    def player(self):
        return self.dbus.Interface(self.bus.get_object(BUS_NAME, PATH), PLAYER)

    def get(self, prop, interface=PLAYER):
        return self.properties().Get(interface, prop)

    def wait_for(self, prop, wanted, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            value = self.get(prop)
            if value == wanted or time.monotonic() > deadline:
                return value
            time.sleep(0.05)

    def monitor(self):
        """dbus-monitor on the private bus, watching the player's PropertiesChanged."""
        rule = f"type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='{PATH}'"
        proc = subprocess.Popen(["dbus-monitor", "--address", self.session_bus.address, rule],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(proc.kill)
        time.sleep(0.3)  # the match rule is in place once the monitor has said hello
        return proc

    def monitored(self, proc):
        proc.terminate()
        out, _ = proc.communicate(timeout=5)
        return out

    def test_identity_of_the_player(self):
        tuner = self.start_tuner()
        self.assertTrue(self.bus.name_has_owner(BUS_NAME))
        props = self.properties().GetAll(ROOT)
        self.assertEqual(props["Identity"], "Tavrello Radio")
        self.assertEqual(props["DesktopEntry"], "tavrello-radio")
        for flag in ("CanQuit", "CanRaise", "HasTrackList"):
            self.assertEqual(props[flag], False, flag)
        player = self.properties().GetAll(PLAYER)
        self.assertEqual(player["PlaybackStatus"], "Stopped")
        for flag, value in [("CanPlay", True), ("CanPause", True), ("CanControl", True),
                            ("CanSeek", False), ("CanGoNext", False), ("CanGoPrevious", False)]:
            self.assertEqual(player[flag], value, flag)
        self.assertEqual(player["Rate"], 1.0)
        self.assertEqual(player["Volume"], 1.0)
        # A second tuner on the same desktop takes a name of its own (its window has the same
        # title as the first one's, so the name is what tells it has started).
        second = self.start_tuner()
        second_name = f"{BUS_NAME}.instance{second.process.pid}"
        deadline = time.monotonic() + 10
        while not self.bus.name_has_owner(second_name) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.bus.name_has_owner(second_name), self.bus.list_names())
        self.assertEqual(self.properties(second_name).Get(ROOT, "Identity"), "Tavrello Radio")
        second.process.kill()
        second.process.wait()
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)

    def test_the_bus_drives_the_sound_and_hears_of_every_change(self):
        tuner = self.start_tuner()
        probe = self.net.probe
        entry = STATION["entry"]
        monitor = self.monitor()

        since = time.monotonic()
        tuner.click(*STATION["centre"])
        self.assertIsNotNone(probe.wait_for_tone(entry, timeout=HEARD_WITHIN, since=since))
        self.assertEqual(self.wait_for("PlaybackStatus", "Playing"), "Playing")
        metadata = self.get("Metadata")
        self.assertEqual(list(metadata["xesam:artist"]), [STATION["caption"]])
        self.assertEqual(metadata["xesam:url"], STATION["address"])
        self.assertIsInstance(metadata["mpris:trackid"], self.dbus.ObjectPath)
        self.assertTrue(metadata["xesam:title"])
        self.assertNotEqual(metadata["xesam:title"], STATION["caption"], "the stream's own title")

        steps = [
            # (method, status after it, sounds after it)
            ("Pause", "Paused", False),
            ("PlayPause", "Playing", True),
            ("Stop", "Stopped", False),
            ("Play", "Playing", True),
        ]
        for method, status, sounds in steps:
            with self.subTest(method=method):
                since = time.monotonic()
                getattr(self.player(), method)()
                self.assertEqual(self.wait_for("PlaybackStatus", status), status)
                if sounds:
                    self.assertIsNotNone(probe.wait_for_tone(entry, timeout=HEARD_WITHIN, since=since))
                else:
                    self.assertIsNotNone(probe.wait_until_not(entry, timeout=HEARD_WITHIN, since=since))

        self.properties().Set(PLAYER, "Volume", self.dbus.Double(0.5))
        self.assertAlmostEqual(self.wait_for("Volume", 0.5), 0.5)
        for out_of_range, kept in [(1.7, 1.0), (-0.2, 0.0)]:
            with self.subTest(volume=out_of_range):
                self.properties().Set(PLAYER, "Volume", self.dbus.Double(out_of_range))
                self.assertAlmostEqual(self.wait_for("Volume", kept), kept)

        seen = self.monitored(monitor)
        for wanted in ['string "PlaybackStatus"', 'string "Paused"', 'string "Stopped"',
                       'string "Metadata"', 'string "Volume"', "double 0.5"]:
            self.assertIn(wanted, seen)
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)

    def test_the_title_follows_every_song_the_stream_names(self):
        # The station's stream names the song now on air in band (ICY), each song a tone of its own:
        # the title the bus says changes within a second of the new song's sound.
        plan = self.net.stations.stream_titles["icy-titles"]
        entry = STATION["entry"]
        self.net.set_fault(entry, "icy-titles")
        self.addCleanup(self.net.clear_fault, entry)
        tuner = self.start_tuner()
        since = time.monotonic()
        tuner.click(*STATION["centre"])
        self.assertIsNotNone(self.net.probe.wait_for_tone(entry, timeout=HEARD_WITHIN, since=since))
        titles = [song["title"] for song in plan["songs"]]
        first_seen = {}
        deadline = time.monotonic() + 4 * plan["song_seconds"] * len(titles)
        while not all(t in first_seen for t in titles) and time.monotonic() < deadline:
            first_seen.setdefault(str(self.get("Metadata").get("xesam:title", "")), time.monotonic())
            time.sleep(0.02)
        for song in plan["songs"]:
            with self.subTest(title=song["title"]):
                self.assertIn(song["title"], first_seen)
                heard = self.net.probe.wait_for_tone(song["tone_entry"], timeout=5, since=since)
                self.assertIsNotNone(heard)
                print(f"\"{song['title']}\" on the bus {first_seen[song['title']] - heard:+.2f} s from its song's sound")
                self.assertLess(abs(first_seen[song["title"]] - heard), 1.0)
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)

    def test_without_a_session_bus_the_tuner_plays_as_before(self):
        env = {k: v for k, v in self.env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
        tuner = self.start_tuner(env)
        since = time.monotonic()
        tuner.click(*STATION["centre"])
        self.assertIsNotNone(self.net.probe.wait_for_tone(STATION["entry"], HEARD_WITHIN, since))
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)


if __name__ == "__main__":
    main()
