#!/usr/bin/python3
"""Where a switch's time goes, stage by stage, read from the media engine's own log.

    bench/switch_stages.py BUILD_DIR [--runs N]

The tuner's engine logs only warnings, so the stages are read from the mpv program, which is
the same engine, driven three ways over the same pairs of stations (one playing for a second,
then the other opened), each with `--msg-time -v`:

  replace:   one engine told `loadfile <new> replace` (mpv's own way, and its defaults);
  stop-wait: one engine told `stop`, and `loadfile` once it says the old file ended (how the
             tuner switched with one engine), with mpv's defaults;
  two:       two engines with the tuner's settings for letting go of a file
             (demuxer-termination-timeout=0, gapless-audio=no): the playing one told `stop`,
             the other `loadfile` at once (how the tuner switches now).

For each switch: when the old stream's reader was asked to end, when it was forced to, when it
had ended, when the new stream was opened, when its format was known and when its sound
started (engine log, ms after the command), and when the probe heard the new tone. Runs inside
the station network's namespace (root), like bench/run. BUILD_DIR holds tables.json."""

import argparse
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
sys.path[0:0] = [os.path.join(BENCH, "lib"), os.path.join(REPO, "tests"), os.path.join(REPO, "tests", "desktop")]

from hearing import heard_at  # noqa: E402
from peers import address_for, connect_unix  # noqa: E402
from station_network.network import StationNetwork, in_namespace, run_self_in_namespace  # noqa: E402

PAIRS = [(2, 3), (3, 9), (9, 15), (15, 1), (1, 2), (7, 19), (19, 6)]  # (playing, then opened)
LETTING_GO = ["--demuxer-termination-timeout=0", "--gapless-audio=no"]
# Log lines that mark a stage, and the stage they mark (first one after the command counts).
STAGES = [
    ("Terminating demuxers", "end asked"),
    ("Forcefully terminating demuxers", "end forced"),
    ("Done terminating demuxers", "old ended"),
    ("[ffmpeg] Opening ", "new opened"),
    ("Detected file format", "format known"),
    ("starting AO", "sound started"),
]
COLUMNS = [name for _, name in STAGES] + ["tone heard"]


class Engine:
    """An mpv process in idle mode, told what to do over its JSON IPC socket."""

    def __init__(self, env, folder, name, extra):
        self.socket_path = os.path.join(folder, f"{name}.sock")
        self.log_path = os.path.join(folder, f"{name}.log")
        argv = ["mpv", "--no-config", "--idle=yes", "--vo=null", "--ao=pulse", "--no-terminal", "--msg-time", "-v",
                f"--log-file={self.log_path}", f"--input-ipc-server={self.socket_path}", *extra]  # fmt: skip
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)  # fmt: skip
        self.sock = connect_unix(self.socket_path, self.process, 10)
        self.buffer = b""
        self.sent = 0  # loadfile and stop commands, in the order the log shows them

    def command(self, *args):
        self.sock.sendall(json.dumps({"command": list(args)}).encode() + b"\n")
        self.sent += 1

    def wait_event(self, name, timeout=10):
        deadline = time.monotonic() + timeout
        self.sock.settimeout(0.05)
        while time.monotonic() < deadline:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if json.loads(line).get("event") == name:
                    return True
            try:
                self.buffer += self.sock.recv(65536)
            except socket.timeout:
                pass
        return False

    def drop_events(self):
        self.sock.setblocking(False)
        try:
            while self.sock.recv(65536):
                pass
        except BlockingIOError:
            pass
        self.buffer = b""

    def close(self):
        self.command("quit")
        self.process.wait(5)

    def stages(self, first, span=1):
        """Stage times in ms after the engine ran command number `first` (counting the loadfile
        and stop commands sent to it), up to `span` commands on."""
        lines = open(self.log_path, encoding="utf-8", errors="replace").read().splitlines()
        ran = [i for i, line in enumerate(lines) if re.search(r"Run command: (loadfile|stop),", line)]
        start = ran[first]
        end = ran[first + span] if first + span < len(ran) else len(lines)
        t0 = _log_time(lines[start])
        found = {}
        for line in lines[start + 1:end]:
            for mark, name in STAGES:
                if mark in line and name not in found:
                    found[name] = (_log_time(line) - t0) * 1000
        return found


def _log_time(line):
    return float(re.match(r"\[\s*([\d.]+)\]", line).group(1))


def run_way(way, net, env, folder, runs):
    extra = LETTING_GO if way == "two" else []
    engines = [Engine(env, folder, f"{way}-a", extra)]
    if way == "two":
        engines.append(Engine(env, folder, f"{way}-b", extra))
    rows = []
    try:
        for old, new in (PAIRS * runs)[: max(runs, 1) * len(PAIRS)]:
            playing, other = engines[0], engines[-1]
            playing.command("loadfile", address_for("mpv", net.station(old)), "replace")
            if net.probe.wait_for_tone(old, timeout=10) is None:
                raise RuntimeError(f"{way}: entry {old} not heard")
            time.sleep(1.0)
            playing.drop_events()
            first, opening = playing.sent, other.sent
            since = time.monotonic()
            if way == "replace":
                playing.command("loadfile", address_for("mpv", net.station(new)), "replace")
            elif way == "stop-wait":
                playing.command("stop")
                playing.wait_event("end-file")
                playing.command("loadfile", address_for("mpv", net.station(new)), "replace")
            else:
                playing.command("stop")
                other.command("loadfile", address_for("mpv", net.station(new)), "replace")
            heard = heard_at(net.probe, new, since, timeout=10)
            time.sleep(0.5)
            for engine in engines:
                engine.command("stop")
            net.probe.wait_for_silence(timeout=3)
            time.sleep(0.3)
            if way == "replace":
                stages = playing.stages(first)
            elif way == "stop-wait":
                stages = playing.stages(first, span=2)
            else:
                # The old engine's letting go, and the new one's opening, beside it.
                stages = {**playing.stages(first), **other.stages(opening)}
            stages["tone heard"] = None if heard is None else (heard - since) * 1000
            rows.append(stages)
            engines.reverse()
    finally:
        for engine in engines:
            engine.close()
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", help="the build folder holding tables.json")
    ap.add_argument("--runs", type=int, default=1, help="rounds over the pairs")
    args = ap.parse_args()
    os.environ["TUNER_TABLES"] = os.path.join(os.path.abspath(args.build), "tables.json")
    if not in_namespace():
        sys.argv[0] = os.path.abspath(sys.argv[0])
        run_self_in_namespace()
    folder = tempfile.mkdtemp(prefix="switch-stages-")
    with StationNetwork() as net:
        env = dict(os.environ, **net.env())
        for way in ("replace", "stop-wait", "two"):
            rows = run_way(way, net, env, folder, args.runs)
            print(f"\n{way}: ms after the switch's first command, median [min..max] over {len(rows)} switches")
            for column in COLUMNS:
                got = [r[column] for r in rows if r.get(column) is not None]
                if got:
                    print(f"  {column:14} {statistics.median(got):6.0f} [{min(got):.0f}..{max(got):.0f}]"
                          + (f"  (in {len(got)} of {len(rows)})" if len(got) < len(rows) else ""))


if __name__ == "__main__":
    main()
