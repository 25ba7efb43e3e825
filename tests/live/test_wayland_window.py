#!/usr/bin/python3
"""The real tuner as a native Wayland client, on a headless compositor inside the station
network: its window is the desktop entry's (title, app_id) and keeps its fixed size whatever
the compositor asks; pictures animate; the keyboard moves the focus and a station button
pressed with Space plays when the key comes up; a link picture hands its address to the
desktop's opener. A screenshot of the window is left in the test output folder. Runs inside its
own network namespace (root); the clicks and keys go through the compositor's own seat."""

import os
import subprocess
import sys
import tempfile
import time

os.environ["TUNER_DESKTOP"] = "wayland"
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))

import tuner_tables  # noqa: E402
from live_desktop import LiveTestCase, main  # noqa: E402

DESKTOP_ENTRY = os.path.join(os.path.dirname(TESTS), "desktop", "tavrello-radio.desktop")
SIZE = (745, 497)
HEARD_WITHIN = 10.0
# The greeting, an animated picture: 图片框3, at (0, 176), 152 x 96.
GREETING = (0, 176, 152, 96)


class WaylandWindow(LiveTestCase):
    def test_the_window_is_the_desktop_entrys_and_keeps_its_size(self):
        log = tempfile.NamedTemporaryFile(prefix="wayland-debug-", suffix=".log")
        tuner = self.start_tuner(env=dict(self.env, WAYLAND_DEBUG="1"), stderr=log)
        node = tuner.describe()
        self.assertEqual(node["name"], tuner_tables.title())
        self.assertEqual(node["app_id"] + ".desktop", os.path.basename(DESKTOP_ENTRY))
        self.assertEqual(node["type"], "floating_con", "a window of fixed size floats")
        self.assertEqual(self.size_of(node), SIZE)
        # What the compositor is told: it may not make the window bigger or smaller.
        with open(log.name, errors="replace") as requests:
            sent = requests.read()
        width, height = SIZE
        self.assertIn(f"set_min_size({width}, {height})", sent)
        self.assertIn(f"set_max_size({width}, {height})", sent)
        output = os.environ.get("TUNER_TEST_OUTPUT")
        if output:
            os.makedirs(output, exist_ok=True)
            tuner.screenshot(path=os.path.join(output, "wayland-window.png"))
        # Asked to resize, to fill the screen and back, the window keeps its own size.
        for command in ("resize set 1000 700", "fullscreen enable", "fullscreen disable"):
            with self.subTest(command=command):
                self.desktop.message("command", f"[pid={tuner.process.pid}] {command}")
                time.sleep(0.5)
                self.assertEqual(self.size_of(tuner.describe()), SIZE)
        tuner.close()
        self.assertEqual(tuner.wait(timeout=10), 0)

    @staticmethod
    def size_of(node):
        """The window's own surface size (what the client draws), not the frame sway gives it."""
        geometry = node["geometry"]
        return geometry["width"], geometry["height"]

    def test_pictures_animate(self):
        tuner = self.start_tuner()
        frames = set()
        for _ in range(6):
            time.sleep(0.2)
            frames.add(b"".join(tuner.grab(*GREETING)))
        self.assertGreater(len(frames), 1, "the greeting shows one frame only")
        tuner.close()
        self.assertEqual(tuner.wait(timeout=10), 0)

    def test_tab_moves_the_focus_and_space_plays_when_the_key_comes_up(self):
        # What the window was told of the keyboard and the pointer, shown if the station does not
        # play: whether the keys reached it, and where the click landed.
        log = tempfile.NamedTemporaryFile(prefix="wayland-debug-", suffix=".log")
        tuner = self.start_tuner(env=dict(self.env, WAYLAND_DEBUG="1"), stderr=log)
        # The route heading takes the focus and runs nothing; Tab goes on to the first station.
        tuner.click(*tuner_tables.control("按钮17").centre)
        tuner.key("Tab")
        station = tuner_tables.control("按钮1")
        since = time.monotonic()
        typing = tuner.key_async("space", hold_ms=1500)
        self.assertIsNone(self.net.probe.wait_for_tone(station.plays, timeout=1.0, since=since),
                          "the station played while Space was still down")
        typing.wait(timeout=10)
        released = time.monotonic()
        heard = self.net.probe.wait_for_tone(station.plays, timeout=HEARD_WITHIN, since=released - 0.2)
        if heard is None:
            with open(log.name, errors="replace") as told:
                seen = [line.rstrip() for line in told
                        if any(word in line for word in ("wl_keyboard", "wl_pointer.enter", "wl_pointer.button"))
                        or not line.startswith("[")]
            self.fail(f"entry {station.plays} not heard after Space came up; the window was told:\n"
                      + "\n".join(seen[-40:]))
        tuner.close()
        self.assertEqual(tuner.wait(timeout=10), 0)

    def test_a_link_picture_hands_its_address_to_the_opener(self):
        folder = tempfile.mkdtemp(prefix="opener-")
        opener = os.path.join(folder, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nenv > "$0.env"\n'
                    'printf "%s\\n" "$@" > "$0.args.tmp" && mv "$0.args.tmp" "$0.args"\n')
        os.chmod(opener, 0o755)
        tuner = self.start_tuner(env=dict(self.env, PATH=f"{folder}:{self.env['PATH']}"))
        picture = tuner_tables.link_pictures()[0]
        tuner.click(*picture.centre)
        deadline = time.monotonic() + 10
        while not os.path.exists(opener + ".args") and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(opener + ".args") as f:
            self.assertEqual(f.read(), picture.opens + "\n")
        # The browser draws its title bar as it would have: what the tuner told its own Qt about
        # the compositor's title bars stays the tuner's.
        with open(opener + ".env") as f:
            told = [line for line in f.read().splitlines() if line.startswith("QT_WAYLAND_")]
        self.assertEqual(told, [])
        tuner.close()
        self.assertEqual(tuner.wait(timeout=10), 0)
        subprocess.run(["rm", "-rf", folder], check=False)


if __name__ == "__main__":
    main()
