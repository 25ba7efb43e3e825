#!/usr/bin/python3
"""Closing the real tuner's window at any moment ends the process with exit code 0, and never
hangs: while the media engine's library is still loading after the first click, while the
player connects to a server that never answers, while a stream gives its headers and then
nothing (or a byte a second), while it plays, after the stream it played broke off, and while
the server refuses. Each try first makes sure the tuner is where the phase says (the engine
running, the server's log showing the request that hangs) and then closes at a random moment;
all in one station network, and the sound stops with the process. How long a close takes is
the bench's figure (bench/README.md, "close to exit"); here only a close that hangs fails. Runs
inside its own network namespace (root). CLOSING_SEED=<n> repeats a run's moments;
CLOSING_PHASES=<name>[,<name>...] runs only those phases."""

import os
import random
import select
import statistics
import sys
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(TESTS, "desktop"))

import tuner_tables  # noqa: E402
from live_desktop import BINARY, LiveTestCase, main  # noqa: E402
from tuner_process import engine_started, hang_report  # noqa: E402
from x11 import TunerWindow  # noqa: E402

BUTTONS = tuner_tables.station_clicks()

TRIES = 50
LOADING_TRIES = 20
GIVE_UP_AFTER = 5.0     # a tuner still running then has hung: it is killed and the try fails
# How long a fresh tuner's first station may take to sound before the try counts as broken: only
# "plays" from "does not play", on a machine as busy as it gets (a new window, a new engine host).
HEARD_WITHIN = 10.0
REACHED_WITHIN = 5.0    # how long a try may take to reach its phase
# The user agent of the player's own playlist fetch; every other request is the engine's.
RESOLVER_AGENT = "Mozilla/5.0"


class Phase:
    """One moment of a station's life to close in. `faults`, {button: fault on the entry it
    plays}, are set afresh before every try; each try clicks the next of `buttons` (by default
    the faults' buttons), waits for `start` ("click": nothing more, "request": the request that
    hangs in the servers' log and the engine running, "engine request": that request made by the
    engine itself, "tone": its tone heard, "drop": its tone heard, then its stream cut by the
    servers, told to then), then closes after a delay drawn from
    `delays`. `sounds`: the phase may have sound to stop. `tries`: how many."""

    def __init__(self, name, faults, start, delays, sounds, buttons=None, tries=TRIES):
        self.name, self.buttons = name, buttons or list(faults)
        self.faults = {BUTTONS[button][2]: fault for button, fault in faults.items()}
        self.start, self.delays, self.sounds, self.tries = start, delays, sounds, tries


def uniform(low, high):
    return lambda rng, i: rng.uniform(low, high)


def at_once_or_uniform(high):
    """Every fifth try closes the moment the tone is heard, the others within `high` after."""
    return lambda rng, i: 0.0 if i % 5 == 0 else rng.uniform(0, high)


PHASES = [
    # The first click of a fresh tuner starts loading the engine's library, which takes a good
    # tenth of a second: closed within 50 ms of the click, nearly every try closes during it.
    Phase("engine loading", {}, "click", uniform(0, 0.05), sounds=True,
          buttons=["按钮8", "按钮13"], tries=LOADING_TRIES),
    # The request is read and never answered: a playlist, an MMS stream, the relay, the script.
    Phase("connecting", {"按钮13": "blackhole", "按钮8": "blackhole", "按钮19": "blackhole",
                         "按钮21": "blackhole"}, "request", uniform(0, 0.5), sounds=False),
    # The stream's headers, then nothing, or one byte a second: MMS streams the engine opens
    # itself.
    Phase("buffering", {"按钮8": "stall-after-headers", "按钮9": "drip",
                        "按钮22": "stall-after-headers"}, "engine request", uniform(0, 1.0),
          sounds=False),
    Phase("playing", {}, "tone", at_once_or_uniform(1.0), sounds=True, buttons=sorted(BUTTONS)),
    # Once the station is heard, its stream's connection is cut and its server refuses from
    # then on (the cut is asked for after the tone, not timed from the request: a busy machine
    # may take longer to sound than any such time).
    Phase("stream dropped", {}, "drop", uniform(0, 3.0), sounds=True,
          buttons=["按钮8", "按钮15", "按钮19"]),
    # Nothing listens: a playlist's host, another playlist's, an MMS server's.
    Phase("server refuses", {"按钮3": "refused", "按钮14": "refused", "按钮27": "refused"},
          "click", uniform(0, 1.0), sounds=False),
]


def wait_for_exit(process, pidfd, timeout):
    """The moment the process ended (then reaped), or None if it had not within timeout.
    The process's pidfd wakes us the instant it ends (Popen.wait polls in steps of up to
    50 ms, too coarse for the times measured here)."""
    ready, _, _ = select.select([pidfd], [], [], timeout)
    ended = time.monotonic()
    if not ready:
        return None
    process.wait()
    return ended


class Closing(LiveTestCase):
    def wait_for_request(self, tuner, entry, since, by_engine):
        """When the servers logged a request for the entry (by the engine itself, with
        `by_engine`) and the tuner's engine runs; None if not within REACHED_WITHIN."""
        deadline = time.monotonic() + REACHED_WITHIN
        while time.monotonic() < deadline:
            requests = [r for r in self.net.requests(since=since)
                        if r.get("kind") == "request" and r.get("entry") == entry
                        and not (by_engine and r.get("user_agent") == RESOLVER_AGENT)]
            if requests and engine_started(tuner.process.pid):
                return time.monotonic()
            time.sleep(0.02)
        return None

    def wait_for_drop(self, entry, since, timeout=5.0):
        """When the servers cut the entry's stream (their own clock is ours), or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for request in self.net.requests(since=since):
                if request.get("kind") == "fault" and request.get("entry") == entry:
                    return request["t"]
            time.sleep(0.02)
        return None

    def one_try(self, phase, button, delay):
        """Starts a tuner, brings it to the phase, closes it. Returns (exit code or None,
        seconds from close to exit or None, what went wrong before the close or None, whether
        the engine had started when the window was closed)."""
        for entry, mode in phase.faults.items():
            self.net.set_fault(entry, mode)
        x, y, entry = BUTTONS[button]
        if phase.start == "drop":
            self.net.clear_fault(entry)   # the last try's cut, until the tone is heard
        tuner = TunerWindow(BINARY, env=self.env)
        try:
            pidfd = os.pidfd_open(tuner.process.pid)
        except ProcessLookupError:
            tuner.kill()
            return tuner.process.returncode, None, "the tuner ended before it was closed", False
        try:
            clicked = time.monotonic()
            tuner.click(x, y)
            moment = clicked
            problem = None
            if phase.start in ("request", "engine request"):
                moment = self.wait_for_request(tuner, entry, clicked,
                                               by_engine=phase.start == "engine request")
                if moment is None:
                    problem, moment = (f"entry {entry}: no {phase.start} within "
                                       f"{REACHED_WITHIN} s"), time.monotonic()
            elif phase.start == "tone":
                if self.net.probe.wait_for_tone(entry, HEARD_WITHIN, since=clicked) is None:
                    problem = f"entry {entry} not heard"
                moment = time.monotonic()   # "right after the tone" is as soon as we know of it
            elif phase.start == "drop":
                if self.net.probe.wait_for_tone(entry, HEARD_WITHIN, since=clicked) is None:
                    problem = f"entry {entry} not heard before its stream was cut"
                self.net.set_fault(entry, "drop-after:0")
                moment = self.wait_for_drop(entry, clicked)
                if moment is None:
                    problem, moment = f"entry {entry}'s stream was never cut", time.monotonic()
            pause = moment + delay - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            engine = engine_started(tuner.process.pid)
            closed = time.monotonic()
            tuner.close()
            ended = wait_for_exit(tuner.process, pidfd, GIVE_UP_AFTER)
            seconds = None if ended is None else ended - closed
            if ended is None:
                print(f"entry {entry}, closed and still running:\n{hang_report(tuner.process.pid)}", flush=True)
            return tuner.process.returncode, seconds, problem, engine
        finally:
            os.close(pidfd)
            tuner.kill()

    def test_closing_at_any_moment_ends_with_exit_code_zero(self):
        seed = int(os.environ.get("CLOSING_SEED", random.SystemRandom().randrange(1 << 32)))
        print(f"seed {seed} (CLOSING_SEED={seed} repeats these moments)", flush=True)
        rng = random.Random(seed)
        self.addCleanup(self.net.clear_faults)
        only = [name for name in os.environ.get("CLOSING_PHASES", "").split(",") if name]
        for phase in PHASES:
            if only and phase.name not in only:
                continue
            with self.subTest(phase=phase.name):
                failures, times, while_loading = [], [], 0
                phase_started = time.monotonic()
                for i in range(phase.tries):
                    button = phase.buttons[i % len(phase.buttons)]
                    delay = phase.delays(rng, i)
                    code, seconds, problem, engine = self.one_try(phase, button, delay)
                    while_loading += not engine
                    what = f"try {i + 1} ({button}, closed {delay:.3f} s after {phase.start})"
                    if problem:
                        failures.append(f"{what}: {problem}")
                    if seconds is None:
                        failures.append(f"{what}: still running {GIVE_UP_AFTER} s after close")
                        continue
                    times.append(seconds)
                    if code != 0:
                        failures.append(f"{what}: exit code {code}")
                    if phase.sounds and self.net.probe.wait_for_silence(timeout=2) is None:
                        failures.append(f"{what}: still sounding after the process ended")
                self.net.clear_faults()
                if times:
                    print(f"{phase.name}: close -> exit over {len(times)} tries: median "
                          f"{1000 * statistics.median(times):.0f} ms, worst "
                          f"{1000 * max(times):.0f} ms; {while_loading} closed before the "
                          f"engine ran ({time.monotonic() - phase_started:.0f} s for the phase)",
                          flush=True)
                # The loading phase is the one to close before the engine runs; every other
                # phase has made sure it runs.
                if phase.name == "engine loading" and not while_loading:
                    failures.append("no try closed while the engine's library was loading")
                if failures:
                    self.fail(f"{phase.name}: {len(failures)} of {phase.tries} tries went "
                              "wrong:\n" + "\n".join(failures))


if __name__ == "__main__":
    main()
