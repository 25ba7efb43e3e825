#!/usr/bin/python3
"""The real tuner as a screen reader sees it, over AT-SPI on a private session bus inside the
station network: every button announced by its caption, the link pictures by what they show
and where they lead, the player's controls by what they do; a station button activated through
the accessibility tree plays its station, and the player's status line announces the change,
also when the sound server restarts under it.
Runs inside its own network namespace (root)."""

import os
import sys
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))

import tuner_tables  # noqa: E402
from live_desktop import BINARY, LiveTestCase, main, open_tuner  # noqa: E402

HEARD_WITHIN = 5.0
# How long the player may take to notice that the sound server went away (or to play on through
# the one that replaced it) on a busy machine.
SOUND_SERVER_WITHIN = 10.0
# The station activated through the tree: 按钮13 (香港电台第二台).
STATION = tuner_tables.control("按钮13")


def window_buttons():
    """name -> caption of the window's 30 buttons, from the window's own description."""
    return {c.name: c.caption for c in tuner_tables.controls() if c.kind == "button"}


def web_pages():
    """The web page addresses the link pictures open."""
    return sorted({c.opens for c in tuner_tables.link_pictures()})


class Accessibility(LiveTestCase):
    with_session_bus = True
    # The test reads the tree in English; the program's Chinese texts come with a Chinese
    # locale only.
    tuner_env = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "LANG": "C.UTF-8", "LANGUAGE": "",
                 "LC_ALL": "C.UTF-8"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        import pyatspi  # Debian's python3-pyatspi; finds the bus through DBUS_SESSION_BUS_ADDRESS
        from gi.repository import Atspi, GLib
        cls.atspi = Atspi
        cls.pyatspi = pyatspi
        cls.glib = GLib
        cls.tuner = open_tuner(BINARY, env=cls.env, desktop=cls.desktop)
        cls.addClassCleanup(cls.tuner.kill)
        cls.app = cls.find_application()

    @classmethod
    def find_application(cls, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            desktop = cls.pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.name == "tavrello-radio" and app.childCount:
                    # Names are read from the program each time, never from a cache that
                    # only events keep up to date.
                    app.set_cache_mask(cls.atspi.Cache.NONE)
                    return app
            time.sleep(0.2)
        raise TimeoutError("the tuner never appeared in the accessibility tree")

    def nodes(self):
        found = []

        def walk(node):
            found.append(node)
            for child in node:
                if child is not None:
                    walk(child)

        walk(self.app)
        return found

    def by_role(self, role):
        return [n for n in self.nodes() if n.getRole() == role]

    def pump(self, seconds):
        """Lets AT-SPI events arrive for a while."""
        deadline = time.monotonic() + seconds
        context = self.glib.MainContext.default()
        while time.monotonic() < deadline:
            while context.pending():
                context.iteration(False)
            time.sleep(0.02)

    def test_buttons_are_push_buttons_named_by_their_captions(self):
        buttons = window_buttons()
        self.assertEqual(len(buttons), 30)
        named = {n.name: n for n in self.by_role(self.pyatspi.ROLE_PUSH_BUTTON)}
        for name, caption in buttons.items():
            with self.subTest(button=name):
                self.assertIn(caption, named)
                self.assertGreater(named[caption].queryAction().nActions, 0)

    def test_link_pictures_say_what_they_show_and_where_they_lead(self):
        links = self.by_role(self.pyatspi.ROLE_LINK)
        self.assertEqual(sorted(n.name for n in links),
                         ["Exhibition emblem", "Exhibition pavilion at dusk", "Software advertisement"])
        pages = web_pages()
        led_to = set()
        for link in links:
            with self.subTest(link=link.name):
                addresses = [page for page in pages if page in link.description]
                self.assertEqual(len(addresses), 1, link.description)
                led_to.update(addresses)
        self.assertEqual(led_to, set(pages))
        # The other pictures are pictures, not links.
        graphics = {n.name for n in self.by_role(self.pyatspi.ROLE_IMAGE)}
        self.assertTrue({"Welcome animation", "Tavrello Radio banner"} <= graphics, graphics)

    def test_player_controls_are_named_by_what_they_do(self):
        pyatspi = self.pyatspi
        # A station plays (activated through the tree, as a screen reader's user would), so
        # the play/pause control pauses: its name says so, and changes once it is pressed.
        self.play_station_through_the_tree()
        buttons = {n.name for n in self.by_role(pyatspi.ROLE_PUSH_BUTTON)}
        self.assertIn("Stop", buttons)
        self.assertIn("Pause", buttons)
        self.assertNotIn("Play", buttons)
        pause = next(n for n in self.by_role(pyatspi.ROLE_PUSH_BUTTON) if n.name == "Pause")
        pause.queryAction().doAction(0)
        self.wait_for_name(pyatspi.ROLE_PUSH_BUTTON, "Play")
        play = next(n for n in self.by_role(pyatspi.ROLE_PUSH_BUTTON) if n.name == "Play")
        play.queryAction().doAction(0)
        self.wait_for_name(pyatspi.ROLE_PUSH_BUTTON, "Pause")
        # Mute is a check box: its state, not its name, says whether the sound is off.
        mute = self.by_role(pyatspi.ROLE_CHECK_BOX)
        self.assertEqual([n.name for n in mute], ["Mute"])
        self.assertFalse(mute[0].getState().contains(pyatspi.STATE_CHECKED))
        sliders = self.by_role(pyatspi.ROLE_SLIDER)
        self.assertEqual([s.name for s in sliders], ["Volume"])
        self.assertEqual(sliders[0].queryValue().currentValue, 100)

    def play_station_through_the_tree(self):
        """Activates the station button through the tree, unless its station plays already,
        and waits until it is heard and the status line says it plays."""
        if self.status_label().name.startswith("Playing"):
            return
        button = next(n for n in self.by_role(self.pyatspi.ROLE_PUSH_BUTTON)
                      if n.name == STATION.caption)
        since = time.monotonic()
        button.queryAction().doAction(0)
        self.assertIsNotNone(
            self.net.probe.wait_for_tone(STATION.plays, timeout=HEARD_WITHIN, since=since),
            f"{STATION.name}'s station (entry {STATION.plays}) not heard")
        deadline = time.monotonic() + HEARD_WITHIN
        while not self.status_label().name.startswith("Playing") and time.monotonic() < deadline:
            self.pump(0.1)

    def wait_for_name(self, role, name, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(n.name == name for n in self.by_role(role)):
                return
            self.pump(0.05)
        self.fail(f"no {role} named {name!r} within {timeout} s")

    def test_a_station_activated_through_the_tree_plays_and_the_status_line_says_so(self):
        pyatspi = self.pyatspi
        status = self.status_label()
        before = status.name
        events = []
        listener = lambda event: events.append(event.source.getRole())  # noqa: E731
        pyatspi.Registry.registerEventListener(listener, "object:property-change:accessible-name")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, listener,
                        "object:property-change:accessible-name")
        self.pump(0.3)

        button = next(n for n in self.by_role(pyatspi.ROLE_PUSH_BUTTON)
                      if n.name == STATION.caption)
        since = time.monotonic()
        button.queryAction().doAction(0)
        self.assertIsNotNone(
            self.net.probe.wait_for_tone(STATION.plays, timeout=HEARD_WITHIN, since=since),
            f"{STATION.name}'s station (entry {STATION.plays}) not heard")
        # The status line's accessible text follows what the player does.
        deadline = time.monotonic() + HEARD_WITHIN
        while not self.status_label().name.startswith("Playing") and time.monotonic() < deadline:
            self.pump(0.1)
        after = self.status_label().name
        self.assertNotEqual(after, before)
        self.assertTrue(after.startswith("Playing"), after)
        self.pump(0.3)
        # Connecting, (buffering,) playing: each change of the status line is told...
        self.assertGreaterEqual(events.count(pyatspi.ROLE_LABEL), 2, events)
        # ...and controls whose names stayed the same are not told again.
        for quiet in (pyatspi.ROLE_SLIDER, pyatspi.ROLE_CHECK_BOX):
            self.assertNotIn(quiet, events)

    def test_when_the_sound_server_restarts_the_status_says_so_and_a_click_plays_again(self):
        self.play_station_through_the_tree()
        self.net.restart_sound()
        restarted = time.monotonic()
        # The stream has lost its way out: the player says so rather than seem to play on, or,
        # when the new server is up before the engine looks for it again, plays on through it.
        said = heard = False
        deadline = restarted + SOUND_SERVER_WITHIN
        while not (said or heard) and time.monotonic() < deadline:
            said = self.status_label().name == "No sound device available"
            heard = self.net.probe.wait_for_tone(STATION.plays, timeout=0.1, since=restarted) is not None
            self.pump(0.1)
        self.assertTrue(said or heard, "after the sound server restarted, the status says "
                        f"{self.status_label().name!r} and the station is not heard")
        if said:
            # The next click plays, through the new server.
            self.play_station_through_the_tree()
        self.assertTrue(self.status_label().name.startswith("Playing"), self.status_label().name)

    def status_label(self):
        labels = [n for n in self.by_role(self.pyatspi.ROLE_LABEL)]
        self.assertEqual(len(labels), 1, [n.name for n in labels])
        return labels[0]


if __name__ == "__main__":
    main()
