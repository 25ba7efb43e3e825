"""What the bench does, step by step, inside the station network's namespace: each step returns
the raw figures of every run and their summaries (median, min, max)."""

import array
import math
import os
import subprocess
import time

import procstat
from peers import Peers, address_for
from procstat import summary
import tuner_tables
from startup import FLOOR_REGIONS, FLOOR_TITLE, TUNER_REGIONS, PaintWatch
from xvfb import Xvfb

# One address of each kind: (label, entry).
KINDS = [
    ("ASX to MMS over HTTP", 1),
    ("ASX to HTTP ASF", 3),
    ("script-made ASX", 9),
    ("mms:// direct", 2),
    ("mms:// on port 8080", 15),
    ("relay .wmv (video)", 14),
]
# Switching runs: (playing, then clicked).
SWITCHES = [(2, 3), (3, 9), (9, 15), (15, 1), (1, 2), (7, 19), (19, 6)]
AUDIO_STATIONS = [2, 3, 9, 1, 15, 7, 19]  # playing-audio CPU and memory, one run each
VIDEO_ENTRY = 14
FIRST_CLICK_ENTRY = 2
# Listening: one station (an ASX leading to MMS over HTTP) played on, sent in real time, as fast
# as the tuner reads it, and as a two-hour 128 kbit/s recording sent as fast as it is read.
LISTEN_ENTRY = 5
LISTEN_SAMPLES = [60, 120]  # s after the tone, when RSS is read
LISTEN_SENDING = [("real time", None), ("flood", "flood"), ("two hours at 128 kbit/s", "flood-128k:7200")]
PROBE_CHECK_ENTRY = 7  # the tone pacat plays to time the probe

# The player's stop button, in the band at the foot of the player (client coordinates).
STOP_BUTTON = (439, 458)

SETTLE = 2.0  # s after start-up or after the tone starts, before memory and CPU are read
CPU_WINDOW = 10.0  # s over which a CPU share is measured
HOLD = 0.3  # s a new tone is listened to after it is first heard
CLICK_PACE = 0.1  # s between clicks in the memory-growth run
HOP = 0.025  # s between the probe's blocks


def _button_of(entry):
    for button in tuner_tables.station_buttons():
        if button.plays == entry:
            return button.name, button.centre
    raise KeyError(entry)


def machine():
    def pkg(name):
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True)
        return r.stdout.strip() or "not installed"

    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    with open("/etc/debian_version") as f:
        debian = f.read().strip()
    # Debian 13 renamed Qt Core's package for its 64-bit time (t64).
    qt_core = next((name for name in ("libqt6core6t64", "libqt6core6") if "not installed" not in pkg(name)),
                   "libqt6core6")  # fmt: skip
    return {
        "nproc": os.cpu_count(), "cpu": cpu, "memory_gib": mem_kib / 1024 / 1024, "debian": debian,
        "kernel": os.uname().release,
        "packages": {name: pkg(name) for name in (qt_core, "libmpv2", "mpv", "vlc-bin", "ffmpeg",
                                                   "xvfb", "pulseaudio")},
    }  # fmt: skip


class Bench:
    def __init__(self, net, tuner_binary, floor_binary, runs, cap, log_dir):
        self.net = net
        self.probe = net.probe
        self.tuner_binary = tuner_binary
        self.floor_binary = floor_binary
        self.runs = runs
        self.cap = cap
        self.log_dir = log_dir
        self.xvfb = Xvfb()
        os.environ.update(self.xvfb.env())
        # A desktop's session bus, private to the bench: the tuner offers itself there (MPRIS)
        # and would otherwise try to start one of its own.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)  # fmt: skip
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()
        self.env = dict(os.environ, **net.env())
        self.notes = []
        self.tuner = None

    def close(self):
        if self.tuner:
            self.tuner.kill()
            self.tuner = None
        self.xvfb.stop()
        self.bus.terminate()
        self.bus.wait(5)

    def say(self, text):
        print(f"bench: {text}", flush=True)

    def run_all(self, clicks, only=None):
        if only == "listening":
            return {"listening": self.listening(), "notes": self.notes}
        if only == "tuning":
            return {"tuning": self.tuning(), "notes": self.notes}
        out = {}
        out["probe_delay"] = self.probe_delay()
        out["startup"], idle = self.startup()
        out["tuning"] = self.tuning()
        out["switching"] = self.switching()
        playing = self.playing()
        out["clicks"] = self.many_clicks(clicks)
        out["listening"] = self.listening()
        self.close_tuner()
        self.peers(out["tuning"])
        out["memory"] = {
            "idle_rss": summary(idle["rss"]), "idle_hwm": summary(idle["hwm"]),
            "floor_rss": summary(idle["floor_rss"]), "floor_hwm": summary(idle["floor_hwm"]),
            "audio_rss": summary(playing["audio_rss"]), "audio_hwm": summary(playing["audio_hwm"]),
            "video_rss": summary(playing["video_rss"]), "video_hwm": summary(playing["video_hwm"]),
        }  # fmt: skip
        out["cpu"] = {"idle": summary(idle["cpu"]), "audio": summary(playing["audio_cpu"]),
                      "video": summary(playing["video_cpu"])}  # fmt: skip
        out["raw"] = {"idle": idle, "playing": playing}
        out["notes"] = self.notes
        return out

    # The probe's own delay.

    def probe_delay(self):
        """pacat, already connected to the sink, is handed one second of a station's tone: the time
        from handing it over to the probe hearing it is what every figure carries on top."""
        self.say("probe capture delay (pacat)")
        freq = 300 + 50 * PROBE_CHECK_ENTRY
        rate = 22050
        tone = array.array("h", (int(32767 / 8 * math.sin(2 * math.pi * freq * i / rate)) for i in range(rate)))
        delays = []
        for _ in range(self.runs):
            pacat = subprocess.Popen(["pacat", "--playback", "--format=s16le", f"--rate={rate}", "--channels=1",
                                      "--latency-msec=20", "--raw", "--client-name=bench-probe-check"],
                                     stdin=subprocess.PIPE, env=self.env)  # fmt: skip
            time.sleep(0.5)  # connected, its stream waiting for data
            handed = time.monotonic()
            pacat.stdin.write(tone.tobytes())
            pacat.stdin.flush()
            heard = self.heard_at(PROBE_CHECK_ENTRY, handed, timeout=5)
            delays.append(None if heard is None else heard - handed)
            pacat.stdin.close()
            pacat.wait(5)
            self.probe.wait_for_silence(timeout=3)
        return summary(delays) | {"samples": delays}

    # The tuner.

    def start_tuner(self, log="tuner"):
        return PaintWatch(self.tuner_binary, self.env, tuner_tables.title(), TUNER_REGIONS,
                          os.path.join(self.log_dir, f"{log}.log"))  # fmt: skip

    def close_tuner(self):
        if self.tuner:
            self._close(self.tuner)
            self.tuner = None

    def _close(self, window):
        window.close()
        try:
            window.wait(timeout=5)
        except Exception:
            pass
        window.kill()

    def click(self, window, entry):
        _, (x, y) = _button_of(entry)
        clicked = time.monotonic()
        window.click(x, y)
        return clicked

    def hear(self, entry, since, timeout=None):
        """Seconds from `since` until the entry's tone was first heard, or None within the timeout."""
        heard = self.heard_at(entry, since, timeout or self.cap)
        return None if heard is None else heard - since

    def heard_at(self, entry, since, timeout):
        """The probe's wait_for_tone judges 100 ms blocks every 25 ms; the block end at which the tone
        is first heard is then found to the millisecond between the last block without it and the
        first with it (a tone that has begun stays heard in any later block)."""
        coarse = self.probe.wait_for_tone(entry, timeout=timeout, since=since)
        if coarse is None:
            return None

        lo, hi = max(since, coarse - HOP), coarse
        while hi - lo > 0.001:
            mid = (lo + hi) / 2
            lo, hi = (lo, mid) if self._heard_by(entry, mid) else (mid, hi)
        return hi

    def stop_playing(self, window):
        window.click(*STOP_BUTTON)
        if self.probe.wait_for_silence(timeout=3) is None:
            raise RuntimeError("the player's stop button did not silence it")
        time.sleep(0.2)

    def startup(self):
        """Floor and tuner started in turn; each tuner run then sits idle (memory, CPU) and takes
        its first click."""
        self.say("start-up: floor program and tuner, in turn")
        res = {k: [] for k in ("tuner", "tuner_viewable", "floor", "floor_viewable", "first_click")}
        idle = {k: [] for k in ("rss", "hwm", "cpu", "floor_rss", "floor_hwm")}
        for run in range(self.runs):
            floor = PaintWatch(self.floor_binary, self.env, FLOOR_TITLE, FLOOR_REGIONS,
                               os.path.join(self.log_dir, "floor.log"))  # fmt: skip
            res["floor"].append(floor.startup())
            res["floor_viewable"].append(floor.viewable - floor.started)
            time.sleep(SETTLE)
            mem = procstat.memory(floor.process.pid)
            idle["floor_rss"].append(mem["rss_mib"])
            idle["floor_hwm"].append(mem["hwm_mib"])
            self._close(floor)

            tuner = self.start_tuner()
            res["tuner"].append(tuner.startup())
            res["tuner_viewable"].append(tuner.viewable - tuner.started)
            time.sleep(SETTLE)
            idle["cpu"].append(procstat.cpu_share(tuner.process.pid, CPU_WINDOW))
            mem = procstat.memory(tuner.process.pid)
            idle["rss"].append(mem["rss_mib"])
            idle["hwm"].append(mem["hwm_mib"])
            if not self.probe.silent():
                self.notes.append(f"start-up run {run + 1}: the tuner was not silent at start")
            since = self.click(tuner, FIRST_CLICK_ENTRY)
            res["first_click"].append(self.hear(FIRST_CLICK_ENTRY, since))
            self._close(tuner)
            self.probe.wait_for_silence(timeout=3)
            self.say(f"  run {run + 1}: floor {res['floor'][-1] * 1000:.0f} ms, tuner {res['tuner'][-1] * 1000:.0f} ms, "
                     f"idle {idle['rss'][-1]:.1f} MiB {idle['cpu'][-1] * 100:.2f} %")  # fmt: skip
        return {k: summary(v) | {"samples": v} for k, v in res.items()}, idle

    def session(self):
        if self.tuner is None:
            self.tuner = self.start_tuner("tuner-session")
            time.sleep(SETTLE)
        return self.tuner

    def tuning(self):
        """Click to first audio for each kind, from silence (the stop button between runs); the kinds
        take turns, so each run of a kind follows a different station."""
        self.say("click to first audio, each kind of address")
        tuner = self.session()
        samples = {entry: [] for _, entry in KINDS}
        for run in range(self.runs):
            for label, entry in KINDS:
                since = self.click(tuner, entry)
                latency = self.hear(entry, since)
                samples[entry].append(latency)
                if latency is None:
                    self.notes.append(f"tuning run {run + 1}: entry {entry} ({label}) not heard within {self.cap:.0f} s")
                else:
                    time.sleep(HOLD)
                self.stop_playing(tuner)
            self.say("  run %d: %s" % (run + 1, ", ".join(f"e{e} {_fmt(samples[e][-1])}" for _, e in KINDS)))
        return [{"label": label, "entry": entry, "address": self.net.station(entry).address,
                 "ours": summary(samples[entry]) | {"samples": samples[entry]}, "peers": []}
                for label, entry in KINDS]  # fmt: skip

    def switching(self):
        """While one station plays, another is clicked: the new tone's delay, when the old one is
        gone, and how long both sounded together (probe blocks with two stations, 25 ms each)."""
        self.say("switching while playing")
        tuner = self.session()
        new, gone, overlap, most = [], [], [], 0
        for old, entry in SWITCHES[: max(self.runs, 5)]:
            since = self.click(tuner, old)
            if self.hear(old, since) is None:
                raise RuntimeError(f"entry {old} does not play")
            time.sleep(1.0)
            since = self.click(tuner, entry)
            latency = self.hear(entry, since)
            new.append(latency)
            went = self.probe.wait_until_not(old, timeout=self.cap, since=since)
            gone.append(None if went is None else went - since)
            time.sleep(HOLD + 0.1)
            until = time.monotonic() - 0.05
            both = self.probe.most_at_once(since, until)
            most = max(most, both)
            overlap.append(self._overlap_time(old, entry, since, until))
            self.stop_playing(tuner)
        return {"new_tone": summary(new) | {"samples": new}, "old_gone": summary(gone) | {"samples": gone},
                "overlap": summary(overlap) | {"samples": overlap}, "most_at_once_max": most}  # fmt: skip

    def _overlap_time(self, old, new, since, until):
        """25 ms for every probe block between the two times in which both stations are heard."""
        total, t = 0.0, since
        while t <= until:
            if self._heard_by(old, t) and self._heard_by(new, t):
                total += HOP
            t += HOP
        return total

    def _heard_by(self, entry, t):
        """The entry's tone is heard in the block ending at t (and the next)."""
        found = self.probe.wait_for_tone(entry, timeout=0.001, since=t)
        return found is not None and abs(found - t) < 0.0005

    def playing(self):
        """CPU and memory while playing: audio stations one run each, then the relay's video."""
        self.say("CPU and memory while playing audio, then video")
        tuner = self.session()
        pid = tuner.process.pid
        out = {k: [] for k in ("audio_cpu", "audio_rss", "audio_hwm", "video_cpu", "video_rss", "video_hwm")}
        plan = [("audio", e) for e in AUDIO_STATIONS[: max(self.runs, 5)]] + [("video", VIDEO_ENTRY)] * self.runs
        for what, entry in plan:
            since = self.click(tuner, entry)
            if self.hear(entry, since) is None:
                self.notes.append(f"playing: entry {entry} not heard; its {what} run left out")
                self.stop_playing(tuner)
                continue
            time.sleep(SETTLE)
            out[f"{what}_cpu"].append(procstat.cpu_share(pid, CPU_WINDOW))
            mem = procstat.memory(pid)
            out[f"{what}_rss"].append(mem["rss_mib"])
            out[f"{what}_hwm"].append(mem["hwm_mib"])
            if self.probe.wait_for_tone(entry, timeout=1) is None:
                self.notes.append(f"playing: entry {entry} stopped sounding during its {what} run")
            self.stop_playing(tuner)
            self.say(f"  {what} e{entry}: {out[what + '_cpu'][-1] * 100:.1f} %, {out[what + '_rss'][-1]:.1f} MiB")
        return out

    def listening(self):
        """RSS while one station plays on for minutes, as its server sends it: in real time, as fast
        as the tuner reads it, and two hours of a 128 kbit/s stream as fast as it is read."""
        self.say(f"listening to entry {LISTEN_ENTRY}: " + ", ".join(label for label, _ in LISTEN_SENDING))
        tuner = self.session()
        pid = tuner.process.pid
        out = {}
        for label, fault in LISTEN_SENDING:
            if fault:
                self.net.set_fault(LISTEN_ENTRY, fault)
            since = self.click(tuner, LISTEN_ENTRY)
            heard = self.heard_at(LISTEN_ENTRY, since, max(self.cap, 120))
            if heard is None:
                self.notes.append(f"listening ({label}): entry {LISTEN_ENTRY} not heard")
            else:
                rss = {}
                for at in LISTEN_SAMPLES:
                    time.sleep(max(0.0, heard + at - time.monotonic()))
                    rss[at] = procstat.memory(pid)["rss_mib"]
                still = self.probe.wait_for_tone(LISTEN_ENTRY, timeout=1) is not None
                out[label] = {"rss_mib": rss, "still_sounding": still}
                self.say(f"  {label}: " + ", ".join(f"{v:.1f} MiB after {k} s" for k, v in rss.items()))
                if not still:
                    self.notes.append(f"listening ({label}): entry {LISTEN_ENTRY} stopped sounding")
            self.stop_playing(tuner)
            if fault:
                self.net.clear_fault(LISTEN_ENTRY)
        return out

    def many_clicks(self, clicks):
        """Station clicks at ~10 a second over all 28 buttons, then stop and settle: RSS growth."""
        self.say(f"{clicks} station clicks")
        tuner = self.session()
        pid = tuner.process.pid
        self.probe.wait_for_silence(timeout=3)
        time.sleep(3.0)
        before = procstat.memory(pid)
        checkpoints = [(0, before["rss_mib"])]
        stations = tuner_tables.station_buttons()
        buttons = [button.centre for button in stations]
        started = time.monotonic()
        for n in range(1, clicks + 1):
            tuner.click(*buttons[(n - 1) % len(buttons)])
            if n % 100 == 0:
                checkpoints.append((n, procstat.memory(pid)["rss_mib"]))
            delay = started + n * CLICK_PACE - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        pace = clicks / (time.monotonic() - started)
        last_entry = stations[(clicks - 1) % len(stations)].plays
        still_plays = self.probe.wait_for_tone(last_entry, timeout=self.cap) is not None
        self.stop_playing(tuner)
        time.sleep(5.0)
        after = procstat.memory(pid)
        checkpoints.append(("settled", after["rss_mib"]))
        if not still_plays:
            self.notes.append(f"after {clicks} clicks the last station (entry {last_entry}) did not sound")
        return {"clicks": clicks, "pace_per_s": pace, "before": before, "after": after,
                "growth_mib": after["rss_mib"] - before["rss_mib"], "checkpoints": checkpoints,
                "last_station_plays": still_plays}  # fmt: skip

    # The peers.

    def peers(self, tuning):
        """Each peer on each kind's address, the kinds taking turns as for the tuner: warm (one
        running player, restarted after a run that hit the cap) and cold (a new process each run).
        An address a peer did not sound within the cap is not tried again by that peer, and not cold
        where warm already failed (a cold start is no faster)."""
        self.say("peers: mpv, VLC, ffplay on the same streams")
        peers = Peers(self.env, self.log_dir)
        failed_warm = set()
        try:
            for peer, mode in (("mpv", "warm"), ("mpv", "cold"), ("vlc", "warm"), ("vlc", "cold"), ("ffplay", "cold")):
                warm = peers.warm(peer) if mode == "warm" else None
                samples = {kind["entry"]: [] for kind in tuning}
                given = {kind["entry"]: address_for(peer, self.net.station(kind["entry"])) for kind in tuning}
                skip = {e for e in samples if (peer, e) in failed_warm}
                try:
                    for _ in range(self.runs):
                        for entry in samples:
                            if entry in skip:
                                continue
                            latency = self._peer_run(peers, peer, warm, entry, given[entry])
                            samples[entry].append(latency)
                            if latency is None:
                                skip.add(entry)
                                if warm:
                                    failed_warm.add((peer, entry))
                                    warm.close()
                                    warm = peers.warm(peer)
                finally:
                    if warm:
                        warm.close()
                for kind in tuning:
                    entry = kind["entry"]
                    got = samples[entry]
                    kind["peers"].append({"peer": peer, "mode": mode, "address": given[entry],
                                          "summary": summary(got or [None]) | {"samples": got}})  # fmt: skip
                    self.say(f"  {peer} {mode} e{entry}: " + (", ".join(_fmt(s) for s in got) or "not tried (warm failed)"))
        finally:
            peers.close()

    def _peer_run(self, peers, peer, warm, entry, address):
        mode = "warm" if warm else "cold"
        since = time.monotonic()
        if warm:
            warm.open(address)
        else:
            process = peers.start_cold(peer, address)
        latency = self.hear(entry, since)
        if warm:
            warm.stop()
        else:
            peers.stop_cold(process)
        if self.probe.wait_for_silence(timeout=5) is None:
            self.notes.append(f"{peer} {mode} e{entry}: still sounding 5 s after stop")
        if latency is None:
            self.notes.append(f"{peer} {mode} did not sound e{entry} ({address}) within {self.cap:.0f} s; "
                              "not tried again")  # fmt: skip
        time.sleep(0.2)
        return latency


def _fmt(s):
    return "—" if s is None else f"{s * 1000:.0f} ms"
