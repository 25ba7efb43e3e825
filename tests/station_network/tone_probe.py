#!/usr/bin/python3
"""The tone probe: listens to the null sink's monitor and says which station tones sound.

A `parec` child records the sink monitor as 22050 Hz mono s16 into a ring buffer (a reader thread).  To
judge a moment we take the 100 ms ending there, apply a Hann window and compute, with the Goertzel
algorithm, the power at each station's frequency (300 + 50 * entry Hz).  A station sounds when its tone
carries at least TONE_SHARE of the block's power and is louder than TONE_FLOOR_DB; the block is silent
when its RMS is below SILENCE_DB.  Times are time.monotonic() seconds (the same clock in every process of
the machine), the time a block's last sample reached us.

Use it in-process (`ToneProbe`), through the socket the network serves (`ProbeClient`, env
STATION_PROBE_SOCKET), or from a shell:
    tone_probe.py now | levels | silent | wait ENTRY [--timeout S] | wait-silence [--timeout S]
"""

import argparse
import array
import json
import math
import os
import socketserver
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from station_network import stations as stations_mod  # noqa: E402
from station_network.json_line import JsonLineClient  # noqa: E402

RATE = 22050
WINDOW_SECONDS = 0.1
HOP_SECONDS = 0.025
KEEP_SECONDS = 60.0
TONE_SHARE = 0.2  # a tone must carry this share of the block's power
TONE_FLOOR_DB = -50.0  # and have at least this amplitude (dB relative to full scale)
SILENCE_DB = -60.0  # below this RMS the block counts as silent
HOLD_WINDOWS = 2  # consecutive hops a tone must be heard in before wait_for_tone believes it
DEFAULT_SINK = "station_sink"


def _hann(n):
    return [0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]


_HANN = {}


def analyse(samples, rate, freqs):
    """samples: floats in [-1, 1].  Returns (rms_db, {key: (share, level_db)}) for each key -> frequency."""
    n = len(samples)
    if n < 16:
        return -200.0, {k: (0.0, -200.0) for k in freqs}
    w = _HANN.get(n)
    if w is None:
        w = _HANN[n] = _hann(n)
    xs = [a * b for a, b in zip(samples, w)]
    sw = sum(w)
    sw2 = sum(v * v for v in w)
    total = sum(v * v for v in xs) / sw2  # mean power of the block, window-corrected
    rms = math.sqrt(sum(v * v for v in samples) / n)
    rms_db = 20 * math.log10(rms) if rms > 1e-10 else -200.0
    out = {}
    for key, f in freqs.items():
        coeff = 2.0 * math.cos(2.0 * math.pi * f / rate)
        s1 = s2 = 0.0
        for x in xs:
            s1, s2 = x + coeff * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coeff * s1 * s2
        tone_power = 2.0 * power / (sw * sw)  # A^2 / 2 for a sine of amplitude A
        share = tone_power / total if total > 1e-20 else 0.0
        amp = math.sqrt(2.0 * max(tone_power, 0.0))
        out[key] = (share, 20 * math.log10(amp) if amp > 1e-10 else -200.0)
    return rms_db, out


def sounding(result):
    _rms_db, per = result
    return {k for k, (share, level) in per.items() if share >= TONE_SHARE and level >= TONE_FLOOR_DB}


class ToneProbe:
    """Records the sink monitor in a thread; answers questions about the last moments."""

    def __init__(self, sink=DEFAULT_SINK, env=None, stations=None, rate=RATE):
        self.sink = sink
        self.env = env
        self.rate = rate
        self.tones = (stations or stations_mod.load()).tones()
        self._buf = array.array("h")
        self._base = 0  # absolute index of _buf[0]
        self._last_time = None  # monotonic time the newest sample arrived
        self._cond = threading.Condition()
        self._proc = None
        self._thread = None
        self._error = None

    # Life.

    def start(self, timeout=10.0):
        self._proc = subprocess.Popen(
            [
                "parec", f"--device={self.sink}.monitor", "--format=s16le", f"--rate={self.rate}",
                "--channels=1", "--latency-msec=20", "--raw", "--client-name=station-network-tone-probe",
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=self.env,
        )  # fmt: skip
        self._thread = threading.Thread(target=self._read, name="tone-probe", daemon=True)
        self._thread.start()
        if not self._wait_samples(1, time.monotonic() + 0.25):
            # A fresh null sink renders in 2-second blocks and takes up a lower latency only when it next
            # wakes; suspending and resuming it wakes it now, so the probe hears within milliseconds.
            for flag in ("1", "0"):
                subprocess.run(["pactl", "suspend-sink", self.sink, flag], env=self.env, capture_output=True)
        if not self._wait_samples(int(self.rate * WINDOW_SECONDS), time.monotonic() + timeout):
            err = self._proc.stderr.read1(4096).decode(errors="replace") if self._proc.poll() is not None else ""
            self.stop()
            raise RuntimeError(f"tone probe: no sound from {self.sink}.monitor within {timeout} s {err}".strip())
        return self

    def stop(self):
        if self._proc and self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(3)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        if self._thread:
            self._thread.join(3)
        if self._proc:
            self._proc.stdout.close()
            self._proc.stderr.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _read(self):
        fd = self._proc.stdout.fileno()
        carry = b""
        keep = int(KEEP_SECONDS * self.rate)
        while True:
            data = os.read(fd, 8192)
            if not data:
                break
            now = time.monotonic()
            data = carry + data
            cut = len(data) & ~1
            carry = data[cut:]
            chunk = array.array("h")
            chunk.frombytes(data[:cut])
            if sys.byteorder != "little":
                chunk.byteswap()
            with self._cond:
                self._buf.extend(chunk)
                if len(self._buf) > keep * 2:
                    drop = len(self._buf) - keep
                    del self._buf[:drop]
                    self._base += drop
                self._last_time = now
                self._cond.notify_all()
        with self._cond:
            self._error = "parec ended"
            self._cond.notify_all()

    # Samples and times.

    def _end(self):
        return self._base + len(self._buf)

    def _time_of(self, index):
        return self._last_time - (self._end() - index) / self.rate

    def _index_at(self, t):
        return self._end() - int(round((self._last_time - t) * self.rate))

    def _wait_samples(self, end_index, deadline):
        with self._cond:
            while self._end() < end_index:
                if self._error:
                    return False
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
            return True

    def _block(self, end_index, n):
        with self._cond:
            start = max(end_index - n, self._base)
            part = self._buf[start - self._base : end_index - self._base]
        return [v / 32768.0 for v in part]

    def _analyse_at(self, end_index, freqs):
        return analyse(self._block(end_index, int(self.rate * WINDOW_SECONDS)), self.rate, freqs)

    # Questions.

    def levels(self):
        """{entry: (share of the block's power, level dBFS)} and the block's RMS dBFS, for the last 100 ms."""
        with self._cond:
            end = self._end()
        rms_db, per = self._analyse_at(end, self.tones)
        return {"rms_db": rms_db, "tones": per}

    def sounding_now(self):
        """The set of entries whose tones sound in the last 100 ms."""
        with self._cond:
            end = self._end()
        return sounding(self._analyse_at(end, self.tones))

    def silent(self):
        with self._cond:
            end = self._end()
        rms_db, _ = analyse(self._block(end, int(self.rate * WINDOW_SECONDS)), self.rate, {})
        return rms_db < SILENCE_DB

    def _scan(self, test, timeout, since):
        """Hops through the recording from `since` until `test(block_end)` holds HOLD_WINDOWS times running."""
        deadline = time.monotonic() + timeout
        n = int(self.rate * WINDOW_SECONDS)
        hop = int(self.rate * HOP_SECONDS)
        with self._cond:
            start = self._end() if since is None else max(self._index_at(since), self._base)
        end = max(start, self._base + n)  # the first block judged is the one ending at `since`
        first = None
        run = 0
        while True:
            if not self._wait_samples(end, deadline):
                return None
            if test(end):
                run += 1
                if first is None:
                    with self._cond:
                        first = self._time_of(end)
                if run >= HOLD_WINDOWS:
                    return first
            else:
                run, first = 0, None
            end += hop

    def wait_for_tone(self, entry, timeout=10.0, since=None):
        """Time the entry's tone was first heard at or after `since` (default: now); None if not within timeout."""
        freqs = {entry: self.tones[entry]}
        return self._scan(lambda end: entry in sounding(self._analyse_at(end, freqs)), timeout, since)

    def wait_for_silence(self, timeout=10.0, since=None):
        n = int(self.rate * WINDOW_SECONDS)
        return self._scan(
            lambda end: analyse(self._block(end, n), self.rate, {})[0] < SILENCE_DB, timeout, since
        )

    def wait_until_not(self, entry, timeout=10.0, since=None):
        """Time the entry's tone was first no longer heard; None if it kept sounding."""
        freqs = {entry: self.tones[entry]}
        return self._scan(lambda end: entry not in sounding(self._analyse_at(end, freqs)), timeout, since)

    def most_at_once(self, since, until, hold=3):
        """The largest number of stations heard together between two times (monotonic, both
        already recorded): 0 for silence, 1 for one station at a time. Together means in
        `hold` blocks running (75 ms of hops): a block that straddles the instant one station
        gives way to the next holds a little of both, and that is a switch, not an overlap."""
        hop = int(self.rate * HOP_SECONDS)
        with self._cond:
            start = max(self._index_at(since), self._base + int(self.rate * WINDOW_SECONDS))
            stop = min(self._index_at(until), self._end())
        heard = [sounding(self._analyse_at(end, self.tones)) for end in range(start, stop + 1, hop)]
        most = max((len(h) for h in heard), default=0) and 1
        for i in range(len(heard) - hold + 1):
            together = set.intersection(*map(set, heard[i:i + hold]))
            most = max(most, len(together))
        return most


# The probe over a unix socket, so that a command run in the network (a shell script, a C++ test) can ask.


class ProbeServer:
    def __init__(self, probe, path):
        self.probe = probe  # replaced when the network restarts its sound server
        self.path = path
        owner = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                for line in self.rfile:
                    try:
                        answer = {"ok": True, "result": _dispatch(owner.probe, json.loads(line))}
                    except Exception as e:  # the answer carries the error back to the client
                        answer = {"ok": False, "error": f"{type(e).__name__}: {e}"}
                    self.wfile.write(json.dumps(answer).encode() + b"\n")
                    self.wfile.flush()

        if os.path.exists(path):
            os.unlink(path)
        self.server = socketserver.ThreadingUnixStreamServer(path, Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, name="probe-server", daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


def _dispatch(probe, msg):
    cmd = msg["cmd"]
    if cmd == "levels":
        lv = probe.levels()
        return {"rms_db": lv["rms_db"], "tones": {str(k): v for k, v in lv["tones"].items()}}
    if cmd == "sounding_now":
        return sorted(probe.sounding_now())
    if cmd == "silent":
        return probe.silent()
    if cmd == "wait_for_tone":
        return probe.wait_for_tone(int(msg["entry"]), float(msg.get("timeout", 10)), msg.get("since"))
    if cmd == "wait_for_silence":
        return probe.wait_for_silence(float(msg.get("timeout", 10)), msg.get("since"))
    if cmd == "wait_until_not":
        return probe.wait_until_not(int(msg["entry"]), float(msg.get("timeout", 10)), msg.get("since"))
    if cmd == "most_at_once":
        return probe.most_at_once(float(msg["since"]), float(msg["until"]))
    raise ValueError(f"unknown probe command {cmd!r}")


class ProbeClient(JsonLineClient):
    """The same questions as ToneProbe, asked of the probe the network runs (STATION_PROBE_SOCKET)."""

    def __init__(self, path=None):
        super().__init__(path or os.environ["STATION_PROBE_SOCKET"])

    def _ask(self, **msg):
        # A wait's own timeout runs in the probe; the answer may take that long.
        return self.ask(msg, float(msg.get("timeout", 0)) + 10)["result"]

    def levels(self):
        r = self._ask(cmd="levels")
        return {"rms_db": r["rms_db"], "tones": {int(k): tuple(v) for k, v in r["tones"].items()}}

    def sounding_now(self):
        return set(self._ask(cmd="sounding_now"))

    def silent(self):
        return self._ask(cmd="silent")

    def wait_for_tone(self, entry, timeout=10.0, since=None):
        return self._ask(cmd="wait_for_tone", entry=entry, timeout=timeout, since=since)

    def wait_for_silence(self, timeout=10.0, since=None):
        return self._ask(cmd="wait_for_silence", timeout=timeout, since=since)

    def wait_until_not(self, entry, timeout=10.0, since=None):
        return self._ask(cmd="wait_until_not", entry=entry, timeout=timeout, since=since)

    def most_at_once(self, since, until):
        return self._ask(cmd="most_at_once", since=since, until=until)


def main():
    ap = argparse.ArgumentParser(description="Which station tones sound at the station network's sink.")
    ap.add_argument("command", choices=["now", "levels", "silent", "wait", "wait-silence"])
    ap.add_argument("entry", nargs="?", type=int)
    ap.add_argument("--timeout", type=float, default=10.0)
    args = ap.parse_args()
    if os.environ.get("STATION_PROBE_SOCKET"):
        probe, local = ProbeClient(), None
    else:
        probe = local = ToneProbe(sink=os.environ.get("PULSE_SINK", DEFAULT_SINK)).start()
        time.sleep(WINDOW_SECONDS + 0.05)
    try:
        if args.command == "now":
            print(" ".join(str(e) for e in sorted(probe.sounding_now())))
            return 0
        if args.command == "levels":
            lv = probe.levels()
            print(f"rms {lv['rms_db']:.1f} dBFS")
            for entry, (share, level) in sorted(lv["tones"].items()):
                print(f"entry {entry:2d}: share {share:5.3f} level {level:7.1f} dBFS")
            return 0
        if args.command == "silent":
            silent = probe.silent()
            print("silent" if silent else "sound")
            return 0 if silent else 1
        if args.command == "wait":
            if args.entry is None:
                ap.error("wait needs an ENTRY")
            t = probe.wait_for_tone(args.entry, args.timeout)
            print(f"heard {args.entry} at {t:.3f}" if t is not None else f"entry {args.entry} not heard")
            return 0 if t is not None else 1
        t = probe.wait_for_silence(args.timeout)
        print(f"silent at {t:.3f}" if t is not None else "not silent")
        return 0 if t is not None else 1
    finally:
        if local:
            local.stop()


if __name__ == "__main__":
    sys.exit(main())
