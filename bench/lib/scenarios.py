"""What the bench does, step by step, inside the station network's namespace: each step returns
the raw figures of every run and their summaries (median, min, max)."""

import array
import math
import os
import subprocess
import time

import hearing
import procstat
from hearing import HOP
from peers import Peers, address_for
from procstat import summary
import tuner_tables
from headless_sway import HeadlessSway
from live_desktop import park_pointer
from startup import FLOOR_REGIONS, FLOOR_TITLE, TUNER_REGIONS, PaintWatch, WaylandPaintWatch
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
# Playing-audio CPU and memory, one run each; the stations playing before a switch and the ones
# clicked in fast switching come from here too.
AUDIO_STATIONS = [2, 3, 9, 1, 15, 7, 19]
FAST_CLICKS = 5  # stations clicked in fast switching,
FAST_PACE = 0.2  # s apart,
FAST_WATCH = 2.0  # s the last one is listened to for the others' tones once it sounds alone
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


def _button_of(entry):
    for button in tuner_tables.station_buttons():
        if button.plays == entry:
            return button.name, button.centre
    raise KeyError(entry)


def switch_from(run, k, entry):
    """The station playing before the kth kind's entry is clicked in a run: the rotation moves on by
    one each run, and never gives the clicked station itself."""
    rotation = [e for e in AUDIO_STATIONS if e != entry]
    return rotation[(run + k) % len(rotation)]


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
                                                   "xvfb", "pulseaudio", "sway", "pipewire")},
    }  # fmt: skip


class Bench:
    def __init__(self, net, tuner_binary, floor_binary, runs, cap, log_dir, desktop="x11", sound="pulseaudio"):
        self.net = net
        self.sound = sound
        self.probe = net.probe
        self.tuner_binary = tuner_binary
        self.floor_binary = floor_binary
        self.runs = runs
        self.cap = cap
        self.log_dir = log_dir
        # The windows' desktop: a virtual X server, or a headless Wayland compositor.
        self.desktop = HeadlessSway() if desktop == "wayland" else Xvfb()
        os.environ.update(self.desktop.env())
        if desktop == "wayland":
            os.environ.pop("DISPLAY", None)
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
        self.desktop.stop()
        self.bus.terminate()
        self.bus.wait(5)

    def say(self, text):
        print(f"bench: {text}", flush=True)

    def run_all(self, clicks, only=None):
        if only == "listening":
            return {"listening": self.listening(), "notes": self.notes}
        if only == "tuning":
            return {"tuning": self.tuning(), "notes": self.notes}
        if only == "startup":  # what a desktop's start-up and sound server change
            out = {"probe_delay": self.probe_delay()}
            out["startup"], idle = self.startup()
            out["tuning"] = self.tuning()
            self.close_tuner()
            # The engine's own PipeWire output beside its PulseAudio one, where PipeWire runs.
            warm = [("mpv", "warm")] + ([("mpv-pipewire", "warm")] if self.sound == "pipewire" else [])
            self.peers(out["tuning"], warm)
            out["memory"] = self._idle_memory(idle)
            out["cpu"] = {"idle": summary(idle["cpu"])}
            out["raw"] = {"idle": idle}
            return out | {"notes": self.notes}
        if only == "switching":  # from silence first: each switch is set beside it
            out = {"tuning": self.tuning(), "switching": self.switching(), "fast_switching": self.fast_switching()}
            self.close_tuner()
            self.peer_switching(out["switching"])
            return out | {"notes": self.notes}
        out = {}
        out["probe_delay"] = self.probe_delay()
        out["startup"], idle = self.startup()
        out["tuning"] = self.tuning()
        out["switching"] = self.switching()
        out["fast_switching"] = self.fast_switching()
        playing = self.playing()
        out["clicks"] = self.many_clicks(clicks)
        out["listening"] = self.listening()
        self.close_tuner()
        self.peers(out["tuning"])
        self.peer_switching(out["switching"])
        mpv = self.mpv_memory()
        out["memory"] = self._idle_memory(idle) | {
            "audio_rss": summary(playing["audio_rss"]), "audio_hwm": summary(playing["audio_hwm"]),
            "audio_pss": summary(playing["audio_pss"]),
            "video_rss": summary(playing["video_rss"]), "video_hwm": summary(playing["video_hwm"]),
            "video_pss": summary(playing["video_pss"]),
            "mpv_audio_rss": summary(mpv["rss"]), "mpv_audio_pss": summary(mpv["pss"]),
        }  # fmt: skip
        out["cpu"] = {"idle": summary(idle["cpu"]), "audio": summary(playing["audio_cpu"]),
                      "video": summary(playing["video_cpu"]), "mpv_audio": summary(mpv["cpu"])}  # fmt: skip
        out["raw"] = {"idle": idle, "playing": playing, "mpv_memory": mpv}
        out["notes"] = self.notes
        return out

    @staticmethod
    def _idle_memory(idle):
        return {
            "idle_rss": summary(idle["rss"]), "idle_hwm": summary(idle["hwm"]), "idle_pss": summary(idle["pss"]),
            "floor_rss": summary(idle["floor_rss"]), "floor_hwm": summary(idle["floor_hwm"]),
            "floor_pss": summary(idle["floor_pss"]),
            "used_rss": summary(idle["used_rss"]), "used_pss": summary(idle["used_pss"]),
        }  # fmt: skip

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
        return self.watch(self.tuner_binary, tuner_tables.title(), TUNER_REGIONS, f"{log}.log")

    def watch(self, binary, title, regions, log):
        """The program started, timed until its window is painted, on the bench's desktop."""
        if isinstance(self.desktop, HeadlessSway):
            return WaylandPaintWatch(binary, self.env, title, regions, os.path.join(self.log_dir, log), self.desktop)
        return PaintWatch(binary, self.env, title, regions, os.path.join(self.log_dir, log))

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
        # From when the click was sent, not from before the window's place was looked up.
        return window.click(x, y)

    def hear(self, entry, since, timeout=None):
        """Seconds from `since` until the entry's tone was first heard, or None within the timeout."""
        heard = self.heard_at(entry, since, timeout or self.cap)
        return None if heard is None else heard - since

    def heard_at(self, entry, since, timeout):
        return hearing.heard_at(self.probe, entry, since, timeout)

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
        idle = {k: [] for k in ("rss", "hwm", "pss", "cpu", "floor_rss", "floor_hwm", "floor_pss", "used_rss",
                                "used_pss")}  # fmt: skip
        for run in range(self.runs):
            # Off the window, where the last run's click left it; nothing moves it again before
            # the tuner's first use below.
            park_pointer(self.desktop)
            floor = self.watch(self.floor_binary, FLOOR_TITLE, FLOOR_REGIONS, "floor.log")
            res["floor"].append(floor.startup())
            res["floor_viewable"].append(floor.viewable - floor.started)
            time.sleep(SETTLE)
            mem = procstat.memory(floor.process.pid)
            idle["floor_rss"].append(mem["rss_mib"])
            idle["floor_hwm"].append(mem["hwm_mib"])
            idle["floor_pss"].append(mem["pss_mib"])
            self._close(floor)

            tuner = self.start_tuner()
            res["tuner"].append(tuner.startup())
            res["tuner_viewable"].append(tuner.viewable - tuner.started)
            time.sleep(SETTLE)
            idle["cpu"].append(procstat.cpu_share(tuner.process.pid, CPU_WINDOW))
            mem = procstat.memory(tuner.process.pid)
            idle["rss"].append(mem["rss_mib"])
            idle["hwm"].append(mem["hwm_mib"])
            idle["pss"].append(mem["pss_mib"])
            if not self.probe.silent():
                self.notes.append(f"start-up run {run + 1}: the tuner was not silent at start")
            # First use: the pointer comes over the window, and the engine host and the resolver's
            # module load; what the window holds then, its host included.
            tuner.move(*tuner_tables.control("按钮17").centre)
            time.sleep(SETTLE)
            mem = procstat.memory(tuner.process.pid)
            idle["used_rss"].append(mem["rss_mib"])
            idle["used_pss"].append(mem["pss_mib"])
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
        """For each kind as the station clicked while another plays (1 s after that one is heard):
        the new tone's delay, when the old one is gone, and how long both sounded together (probe
        blocks with two stations, 25 ms each). The kinds take turns, and the station playing before
        comes from a rotation of audio stations, so no pair repeats from run to run."""
        self.say("switching while playing, each kind of address")
        tuner = self.session()
        kinds = [{"label": label, "entry": entry, "address": self.net.station(entry).address, "olds": [],
                  "new_tone": [], "old_gone": [], "overlap": []} for label, entry in KINDS]  # fmt: skip
        most = 0
        for run in range(self.runs):
            for k, kind in enumerate(kinds):
                old = switch_from(run, k, kind["entry"])
                kind["olds"].append(old)
                new, gone, overlap, both = self._switch_run(tuner, old, kind["entry"], run)
                kind["new_tone"].append(new)
                kind["old_gone"].append(gone)
                kind["overlap"].append(overlap)
                most = max(most, both)
            self.say("  run %d: %s" % (run + 1, ", ".join(f"e{k['olds'][-1]}>e{k['entry']} {_fmt(k['new_tone'][-1])}"
                                                        for k in kinds)))  # fmt: skip
        overall = {key: summary([v for k in kinds for v in k[key]]) for key in ("old_gone", "overlap")}
        for kind in kinds:
            for key in ("new_tone", "old_gone", "overlap"):
                kind[key] = summary(kind[key]) | {"samples": kind[key]}
            kind["peers"] = []
        return {"kinds": kinds, **overall, "most_at_once_max": most}

    def _switch_run(self, tuner, old, entry, run):
        since = self.click(tuner, old)
        if self.hear(old, since) is None:
            raise RuntimeError(f"entry {old} does not play")
        time.sleep(1.0)
        since = self.click(tuner, entry)
        latency = self.hear(entry, since)
        if latency is None:
            self.notes.append(f"switching run {run + 1}: e{old} > e{entry}: e{entry} not heard within {self.cap:.0f} s")
        went = self.probe.wait_until_not(old, timeout=self.cap, since=since)
        time.sleep(HOLD + 0.1)
        until = time.monotonic() - 0.05
        both = self.probe.most_at_once(since, until)
        overlap = self._overlap_time(old, entry, since, until)
        if overlap or both > 1:
            self.notes.append(f"switching run {run + 1}: e{old} > e{entry}: both heard for {overlap * 1000:.0f} ms "
                              f"(at most {both} stations at once)")  # fmt: skip
        self.stop_playing(tuner)
        return latency, None if went is None else went - since, overlap, both

    def fast_switching(self):
        """Five stations clicked 200 ms apart (a listener hunting for one): from the last click until
        the last station is heard with none of the four before it (25 ms steps, and to the
        millisecond for the last tone itself), then whether any of those four is heard in the 2 s
        after that (a stream opened by an earlier click that came through late)."""
        self.say(f"fast switching: {FAST_CLICKS} clicks {FAST_PACE * 1000:.0f} ms apart")
        tuner = self.session()
        runs = []
        for run in range(self.runs):
            stations = [AUDIO_STATIONS[(run + i) % len(AUDIO_STATIONS)] for i in range(FAST_CLICKS)]
            started = time.monotonic()
            for i, entry in enumerate(stations):
                time.sleep(max(0.0, started + i * FAST_PACE - time.monotonic()))
                last_click = self.click(tuner, entry)
            runs.append(self._alone(stations, last_click) | {"stations": stations})
            self.stop_playing(tuner)
            self.say(f"  run {run + 1}: {'>'.join(f'e{e}' for e in stations)}: alone after {_fmt(runs[-1]['alone'])}"
                     + (f", then e{runs[-1]['other_after']} heard" if runs[-1]["other_after"] else ""))  # fmt: skip
        alone = [r["alone"] for r in runs]
        return {"runs": runs, "alone": summary(alone) | {"samples": alone},
                "others_after": sum(1 for r in runs if r["other_after"])}  # fmt: skip

    def _alone(self, stations, since):
        last, others = stations[-1], stations[:-1]
        heard = self.heard_at(last, since, self.cap)
        gone = [self.probe.wait_until_not(e, timeout=self.cap, since=since) for e in others]
        if heard is None or None in gone:
            self.notes.append(f"fast switching {stations}: last heard {heard is not None}, others gone {gone}")
            return {"alone": None, "other_after": None}
        alone_at = max([heard] + gone)
        time.sleep(max(0.0, alone_at + FAST_WATCH + 0.2 - time.monotonic()))
        # Everything up to the end of the watch is recorded by now, so each scan ends at once.
        late = [(e, self.probe.wait_for_tone(e, timeout=0.05, since=alone_at + HOP)) for e in others]
        late = [e for e, t in late if t is not None and t <= alone_at + FAST_WATCH]
        went = self.probe.wait_until_not(last, timeout=0.05, since=alone_at + HOP)
        if went is not None and went <= alone_at + FAST_WATCH:
            self.notes.append(f"fast switching {stations}: e{last} stopped sounding {went - alone_at:.2f} s after")
        if late:
            self.notes.append(f"fast switching {stations}: e{late} heard within {FAST_WATCH:.0f} s after e{last} alone")
        # Which came last, the new tone or an old one going, says where a slow run lost its time.
        return {"alone": alone_at - since, "other_after": late[0] if late else None, "last_heard": heard - since,
                "others_gone": {e: t - since for e, t in zip(others, gone)}}  # fmt: skip

    def _overlap_time(self, old, new, since, until):
        """25 ms for every probe block between the two times in which both stations are heard."""
        total, t = 0.0, since
        while t <= until:
            if self._heard_by(old, t) and self._heard_by(new, t):
                total += HOP
            t += HOP
        return total

    def _heard_by(self, entry, t):
        return hearing.heard_by(self.probe, entry, t)

    def playing(self):
        """CPU and memory while playing: audio stations one run each, then the relay's video."""
        self.say("CPU and memory while playing audio, then video")
        tuner = self.session()
        pid = tuner.process.pid
        out = {f"{what}_{k}": [] for what in ("audio", "video") for k in ("cpu", "rss", "hwm", "pss")}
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
            out[f"{what}_pss"].append(mem["pss_mib"])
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

    ALL_PEERS = (("mpv", "warm"), ("mpv", "cold"), ("vlc", "warm"), ("vlc", "cold"), ("ffplay", "cold"))

    def peers(self, tuning, which=ALL_PEERS):
        """Each peer on each kind's address, the kinds taking turns as for the tuner: warm (one
        running player, restarted after a run that hit the cap) and cold (a new process each run).
        An address a peer did not sound within the cap is not tried again by that peer, and not cold
        where warm already failed (a cold start is no faster)."""
        self.say("peers: " + ", ".join(f"{peer} {mode}" for peer, mode in which) + " on the same streams")
        peers = Peers(self.env, self.log_dir)
        failed_warm = set()
        try:
            for peer, mode in which:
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

    def peer_switching(self, switching):
        """Warm mpv and warm VLC over the tuner's switching pairs: told to open the old address, the
        old tone heard, 1 s, told to open the new one; the new tone's delay. An address a peer did
        not sound within the cap is not tried again by it: as the new one, that kind's later runs
        are left out; as the old one, the next station of the rotation plays before instead."""
        self.say("peers switching: warm mpv and warm VLC over the same pairs")
        peers = Peers(self.env, self.log_dir)
        kinds = switching["kinds"]
        try:
            for peer in ("mpv", "vlc"):
                warm = peers.warm(peer)
                failed = set()
                samples = {kind["entry"]: [] for kind in kinds}
                olds = {kind["entry"]: [] for kind in kinds}
                try:
                    for run in range(self.runs):
                        for kind in kinds:
                            entry = kind["entry"]
                            if entry in failed:
                                continue
                            old_heard = False
                            while not old_heard:
                                old = self._peer_old(kind["olds"][run], entry, failed)
                                if old is None:
                                    break
                                latency, old_heard = self._peer_switch(peer, warm, old, entry)
                                if not old_heard:
                                    failed.add(old)
                                else:
                                    olds[entry].append(old)
                                    samples[entry].append(latency)
                                    if latency is None:
                                        failed.add(entry)
                                if latency is None:  # a player left waiting on a stream is started afresh
                                    warm.close()
                                    warm = peers.warm(peer)
                finally:
                    warm.close()
                for kind in kinds:
                    entry, got = kind["entry"], samples[kind["entry"]]
                    kind["peers"].append({"peer": peer, "mode": "warm",
                                          "address": address_for(peer, self.net.station(entry)),
                                          "olds": olds[entry], "summary": summary(got) | {"samples": got},
                                          "never_sounded": not got and entry in failed})  # fmt: skip
                    self.say(f"  {peer} warm switch to e{entry}: " + (", ".join(_fmt(v) for v in got) or "not tried"))
        finally:
            peers.close()

    def _peer_old(self, planned, entry, failed):
        """The tuner's old station for this run, or the next in the rotation the peer can sound
        (None: it sounds none of them)."""
        rotation = [e for e in AUDIO_STATIONS if e != entry]
        start = rotation.index(planned)
        return next((e for e in rotation[start:] + rotation[:start] if e not in failed), None)

    def _peer_switch(self, peer, warm, old, entry):
        """(delay of the new tone or None, whether the old tone was heard)."""
        old_address = address_for(peer, self.net.station(old))
        since = time.monotonic()
        warm.open(old_address)
        if self.hear(old, since) is None:
            self.notes.append(f"{peer} warm did not sound e{old} ({old_address}) within {self.cap:.0f} s; "
                              "not played before a switch again")  # fmt: skip
            latency, heard = None, False
        else:
            time.sleep(1.0)
            address = address_for(peer, self.net.station(entry))
            since = time.monotonic()
            warm.open(address)
            latency, heard = self.hear(entry, since), True
            if latency is None:
                self.notes.append(f"{peer} warm did not switch from e{old} to e{entry} ({address}) within "
                                  f"{self.cap:.0f} s; not tried again")  # fmt: skip
        warm.stop()
        if self.probe.wait_for_silence(timeout=5) is None:
            self.notes.append(f"{peer} warm e{old} > e{entry}: still sounding 5 s after stop")
        time.sleep(0.2)
        return latency, heard

    def mpv_memory(self):
        """mpv's own memory on the audio stations the tuner's is read on: a cold mpv per station, read
        as the tuner is, after the same SETTLE and CPU window (its CPU share kept too), so both have
        played for as long."""
        self.say("mpv's own memory and CPU playing audio")
        peers = Peers(self.env, self.log_dir)
        out = {"rss": [], "pss": [], "cpu": []}
        try:
            for entry in AUDIO_STATIONS[: max(self.runs, 5)]:
                since = time.monotonic()
                process = peers.start_cold("mpv", address_for("mpv", self.net.station(entry)))
                if self.hear(entry, since) is None:
                    self.notes.append(f"mpv memory: e{entry} not heard; its run left out")
                else:
                    time.sleep(SETTLE)
                    out["cpu"].append(procstat.cpu_share(process.pid, CPU_WINDOW))
                    mem = procstat.memory(process.pid)
                    out["rss"].append(mem["rss_mib"])
                    out["pss"].append(mem["pss_mib"])
                    self.say(f"  mpv e{entry}: RSS {mem['rss_mib']:.1f} MiB, PSS {mem['pss_mib']:.1f} MiB")
                peers.stop_cold(process)
                self.probe.wait_for_silence(timeout=5)
        finally:
            peers.close()
        return out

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
