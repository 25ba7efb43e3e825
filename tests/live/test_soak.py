#!/usr/bin/python3
"""The real tuner under a long stream of real clicks: 2,000 clicks at random over the 28 station
buttons and the three link pictures, paced at 25 a second (as fast as the machine lets the
test click, when that is slower), in the station network. The process
stays alive, every link click starts the desktop's opener exactly once with that picture's page,
the last station clicked plays alone in the engine host that played every station before it,
threads and open files (of the window and its engine host) come back to their idle level,
memory grows by less than 5 MB after warm-up, and closing the window still ends with exit
code 0. Runs inside its own network namespace (root). SOAK_SEED=<n> repeats a run's clicks."""

import bisect
import os
import random
import shutil
import sys
import tempfile
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))

import tuner_tables  # noqa: E402
from live_desktop import LiveTestCase, main  # noqa: E402
from tuner_process import descendants  # noqa: E402

BUTTONS = tuner_tables.station_clicks()

CLICKS = 2000
WARM_CLICKS = 200          # the first part of the run, after which memory is measured
PACE = 25.0                # clicks a second the run aims at
EDGE = 3                   # clicks land this far inside a control's edges
HEARD_WITHIN = 10.0         # only tells "plays" from "does not" on a busy machine
LAST_BUTTON = "按钮9"      # entry 2, a plain MMS stream
WARM_UP_BUTTONS = ["按钮5", "按钮19", "按钮22", LAST_BUTTON]  # ASX to MMS, the relay, MMS
# The player's stop control: second in the transport bar along the player's bottom edge.
STOP_BUTTON = (438, 457)
RSS_GROWTH_LIMIT_KB = 5 * 1024
SETTLE_LIMIT = 40.0        # Qt's thread pools retire idle threads after 30 s
WORK_STOPPED_AFTER = 10.0  # s without an opener call or a request: the tuner has done its clicks
HUNG_AFTER = 120.0         # s the tuner may take to work through its clicks at all


def inside(x, y, rect, margin=0):
    left, top, width, height = rect
    return (left - margin <= x < left + width + margin
            and top - margin <= y < top + height + margin)


class Target:
    """A control to click: anywhere inside it, away from its edges and from whatever lies over
    it (`covering`: the rectangles of the controls above it)."""

    def __init__(self, name, rect, covering, address=None):
        self.name, self.rect, self.covering, self.address = name, rect, covering, address

    def point(self, rng):
        left, top, width, height = self.rect
        while True:
            x = rng.randint(left + EDGE, left + width - 1 - EDGE)
            y = rng.randint(top + EDGE, top + height - 1 - EDGE)
            if not any(inside(x, y, rect, EDGE) for rect in self.covering):
                return x, y


def click_targets():
    """The station buttons and the link pictures, each with the controls above it."""
    controls = tuner_tables.controls()
    targets = []
    for i, control in enumerate(controls):
        covering = [above.rect for above in controls[:i]]
        if control.is_station or control.is_link:
            targets.append(Target(control.name, control.rect, covering, control.opens))
    return targets


FAKE_OPENER = """#!/bin/sh
# Stands in for the desktop's opener: one line per call, its arguments separated by tabs
# (an address never holds one), written at once so that calls running together stay apart.
line="$#"
for argument in "$@"; do line="$line	$argument"; done
printf '%s\\n' "$line" >> '{log}'
"""


class Process:
    """What the kernel says about the tuner: its window's process and the engine host it
    started, summed."""

    def __init__(self, pid):
        self.pid = pid

    def _each(self, count):
        total = 0
        for pid in descendants(self.pid):
            try:
                total += count(pid)
            except OSError:
                pass  # ended in the meantime
        return total

    def threads(self):
        return self._each(lambda pid: len(os.listdir(f"/proc/{pid}/task")))

    def files(self):
        return self._each(lambda pid: len(os.listdir(f"/proc/{pid}/fd")))

    def rss_kb(self):
        def rss(pid):
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
            return 0
        return self._each(rss)

    def sample(self):
        return {"threads": self.threads(), "files": self.files(), "rss_kb": self.rss_kb()}


class Soak(LiveTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.opener_dir = tempfile.mkdtemp(prefix="soak-opener-")
        cls.addClassCleanup(shutil.rmtree, cls.opener_dir, ignore_errors=True)
        cls.opener_log = os.path.join(cls.opener_dir, "calls")
        opener = os.path.join(cls.opener_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(FAKE_OPENER.format(log=cls.opener_log))
        os.chmod(opener, 0o755)
        cls.env["PATH"] = cls.opener_dir + os.pathsep + cls.env.get("PATH", "/usr/bin:/bin")

    # Helpers.

    def opener_calls(self):
        try:
            with open(self.opener_log, encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t") for line in f]
        except FileNotFoundError:
            return []

    def wait_for_opener_calls(self, expected):
        """The calls once `expected` of them have come, and a moment more for any extra one.
        On a busy machine the tuner works through the clicks well after the last was made, so
        the wait gives up only once it has stopped working: no opener call and no request to
        the stations for WORK_STOPPED_AFTER seconds (or at HUNG_AFTER, whatever it does)."""
        started = time.monotonic()
        count, changed = len(self.opener_calls()), started
        while count < expected:
            now = time.monotonic()
            if now - started > HUNG_AFTER:
                break
            if now - changed > WORK_STOPPED_AFTER and not self.net.requests(since=now - WORK_STOPPED_AFTER):
                break
            time.sleep(0.1)
            if len(self.opener_calls()) != count:
                count, changed = len(self.opener_calls()), time.monotonic()
        time.sleep(0.5)
        return self.opener_calls()

    def assert_alive(self, tuner, when):
        self.assertIsNone(tuner.process.poll(), f"the tuner died {when} "
                          f"(exit status {tuner.process.returncode})")

    def play(self, tuner, name):
        x, y, entry = BUTTONS[name]
        since = time.monotonic()
        tuner.click(x, y)
        heard = self.net.probe.wait_for_tone(entry, timeout=HEARD_WITHIN, since=since)
        self.assertIsNotNone(heard, f"{name} (entry {entry}) not heard within {HEARD_WITHIN} s")
        return since, heard, entry

    def stop_and_settle(self, tuner, level=None):
        """Stops the player, waits for silence, then lets threads and open files come down: to
        `level` if given, else until they hold still for 3 s. Returns the process's figures."""
        since = time.monotonic()
        tuner.click(*STOP_BUTTON)
        self.assertIsNotNone(self.net.probe.wait_for_silence(timeout=3, since=since),
                             "still sounding after the stop control")
        process = Process(tuner.process.pid)
        deadline = time.monotonic() + SETTLE_LIMIT
        last, still_since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = (process.threads(), process.files())
            if level is not None and now[0] <= level["threads"] and now[1] <= level["files"]:
                break
            if now != last:
                last, still_since = now, time.monotonic()
            elif level is None and time.monotonic() - still_since >= 3.0:
                break
            time.sleep(0.2)
        time.sleep(1.0)   # the allocator gives back what it will after the last thread went
        return process.sample()

    def soak(self, click, targets, rng, count, tuner):
        """`count` clicks at random over the targets, paced at PACE a second. Returns the
        achieved rate and the clicks made on each link picture."""
        link_clicks = {}
        clicked = []
        started = time.monotonic()
        for i in range(count):
            target = rng.choice(targets)
            due = started + i / PACE
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            clicked.append(time.monotonic())
            click(*target.point(rng))
            if target.address:
                link_clicks[target.name] = link_clicks.get(target.name, 0) + 1
            self.assert_alive(tuner, f"after {i + 1} of {count} clicks")
        ended = time.monotonic()
        # Not a check (the last click's check below is one), a clue should it fail: the last
        # click the player's engine still connected after. Its requests are the ones not made
        # by Qt's network access, which names itself Mozilla/5.0.
        engine = [r["t"] for r in self.net.requests(since=started)
                  if r.get("kind") == "request" and r.get("user_agent") not in ("", "Mozilla/5.0")]
        last = bisect.bisect(clicked, max(engine, default=started))
        print(f"  the engine connected {len(engine)} times, last after click {last} of {count}",
              flush=True)
        return count / (ended - started), link_clicks

    def assert_opener_calls(self, targets, link_clicks):
        """Every recorded call is one of the link addresses, alone; as many calls as link
        clicks, and as many for each page as clicks on the pictures that open it."""
        address_of = {t.name: t.address for t in targets if t.address}
        expected = {}
        for name, n in link_clicks.items():
            expected[address_of[name]] = expected.get(address_of[name], 0) + n
        calls = self.wait_for_opener_calls(sum(expected.values()))
        strays = [call for call in calls if len(call) != 2 or call[0] != "1"
                  or call[1] not in address_of.values()]
        self.assertEqual(strays, [], "the opener was started with something else")
        got = {}
        for _, address in calls:
            got[address] = got.get(address, 0) + 1
        self.assertEqual(got, expected, "opener calls per page differ from the link clicks")
        return len(calls)

    # The test.

    def test_two_thousand_random_clicks(self):
        targets = click_targets()
        self.assertEqual(len([t for t in targets if not t.address]), len(BUTTONS))
        self.assertEqual(sorted(t.name for t in targets if t.address),
                         ["图片框10", "图片框11", "图片框5"])
        seed = int(os.environ.get("SOAK_SEED", random.SystemRandom().randrange(1 << 32)))
        print(f"seed {seed} (SOAK_SEED={seed} repeats this run)", flush=True)
        rng = random.Random(seed)

        tuner = self.start_tuner()

        # Warm-up: a few stations of different kinds, then stopped and settled: the idle level.
        for name in WARM_UP_BUTTONS:
            self.play(tuner, name)
        idle = self.stop_and_settle(tuner)
        print(f"idle after warm-up: {idle}", flush=True)
        hosts = descendants(tuner.process.pid)[1:]
        self.assertEqual(len(hosts), 1, "not one engine host after the warm-up")

        with tuner.clicker() as click:
            rate_warm, links_warm = self.soak(click, targets, rng, WARM_CLICKS, tuner)
        calls = self.assert_opener_calls(targets, links_warm)
        warm = self.stop_and_settle(tuner, level=idle)
        print(f"after {WARM_CLICKS} clicks ({rate_warm:.1f}/s, {calls} opener calls): {warm}",
              flush=True)

        with tuner.clicker() as click:
            rate_rest, links_rest = self.soak(click, targets, rng, CLICKS - WARM_CLICKS, tuner)
        link_clicks = {name: links_warm.get(name, 0) + links_rest.get(name, 0)
                       for name in set(links_warm) | set(links_rest)}
        calls = self.assert_opener_calls(targets, link_clicks)
        rate = CLICKS / (WARM_CLICKS / rate_warm + (CLICKS - WARM_CLICKS) / rate_rest)
        # The rate is the test's own, not the tuner's: XTest clicks do not wait for the window.
        print(f"{CLICKS} clicks at {rate:.1f}/s; {sum(link_clicks.values())} on link pictures "
              f"{dict(sorted(link_clicks.items()))}, {calls} opener calls", flush=True)

        # Each of the checks below is reported on its own, so one run tells them all.
        with self.subTest("the last station clicked plays, alone"):
            _, heard, entry = self.play(tuner, LAST_BUTTON)
            time.sleep(0.5)
            self.assertLessEqual(self.net.probe.most_at_once(heard, time.monotonic()), 1)
            self.assertEqual(self.net.probe.sounding_now(), {entry})
        self.assert_alive(tuner, "after the last click")
        # The engine host of the warm-up played every station since: none made it crash or
        # hang (the window would have ended it and started another).
        self.assertEqual(descendants(tuner.process.pid)[1:], hosts, "the engine host was replaced")

        after = self.stop_and_settle(tuner, level=idle)
        print(f"after the soak: {after}", flush=True)
        print(f"threads idle {idle['threads']} -> after {after['threads']}; "
              f"open files idle {idle['files']} -> after {after['files']}; "
              f"RSS warm {warm['rss_kb']} kB -> after {after['rss_kb']} kB "
              f"({after['rss_kb'] - warm['rss_kb']:+d} kB)", flush=True)
        with self.subTest("threads and open files back to their idle level"):
            # No tolerance: nothing the tuner keeps depends on how many stations were clicked
            # (each click replaces the one before), so one more thread or file is a leak. The
            # threads Qt's pools keep for a while retire within SETTLE_LIMIT, and the warm-up
            # has already made the ones that stay (the network and proxy threads).
            self.assertLessEqual(after["threads"], idle["threads"])
            self.assertLessEqual(after["files"], idle["files"])
        with self.subTest("memory after warm-up grows by less than 5 MB"):
            self.assertLess(after["rss_kb"] - warm["rss_kb"], RSS_GROWTH_LIMIT_KB)

        self.assert_alive(tuner, "at the end")
        tuner.close()
        self.assertEqual(tuner.wait(timeout=5), 0)


if __name__ == "__main__":
    main()
