#!/usr/bin/python3
"""How the tuner holds up under faults, in figures the tests only bound loosely: the GUI thread's
longest wait for a posted event through each fault of the fault table and each station clicked
with no network at all (goal: 50 ms), and the time from a closed window to the process's end in
each phase of a station's life (goal: 1 s at worst).

    bench/faults.py BUILD_DIR [--skip-closing] [--json PATH]

BUILD_DIR is a Release build configured with -DTUNER_TESTS=ON (the bench's own build, see
bench/README.md). Runs the fault table (tests/live/test_station_faults.cpp), the no-network test
and the closing test from that build in the station network, as ctest runs them, and reads the
figures they print. As root, like them; about 10 minutes."""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
RUN_IN_NETWORK = os.path.join(REPO, "tests", "station_network", "run-in-network")
XVFB = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp -noreset"]

GUI_WAIT_GOAL_MS = 50
CLOSE_GOAL_MS = 1000

# "QINFO  : Test::function(row) what: the GUI thread handled every posted event within 12 ms"
WAIT_LINE = re.compile(r"QINFO\s*:\s*\S+?::\w+\((.*?)\)\s+(.+?): the GUI thread handled every posted "
                       r"event within (\d+) ms")
CLOSE_LINE = re.compile(r"^(.+?): close -> exit over (\d+) tries: median (\d+) ms, worst (\d+) ms")


def run(argv, env=None):
    print("bench/faults:", " ".join(argv[-1:]), flush=True)
    done = subprocess.run(argv, env={**os.environ, **(env or {})}, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def gui_waits(build):
    """[(what, worst wait in ms)] from the fault table and the no-network test."""
    waits = []
    for name, servers in (("test_station_faults", True), ("test_no_network", False)):
        argv = [RUN_IN_NETWORK] + ([] if servers else ["--no-servers"]) + ["--"] + XVFB
        code, out = run(argv + [os.path.join(build, "tests", name)], {"QT_QPA_PLATFORM": "xcb"})
        if code:
            print(out[-4000:], file=sys.stderr)
            sys.exit(f"bench/faults: {name} failed (exit {code}); its figures would not hold")
        for line in out.splitlines():
            m = WAIT_LINE.search(line)
            if m:
                row, what, ms = m.groups()
                # A row's own name where it has one (the fault table's names what the station
                # does), else what the test calls the moment.
                waits.append((f"{what} ({row})" if name == "test_no_network" else row or what,
                              int(ms)))
    return waits


def closes(build):
    """[(phase, tries, median ms, worst ms)] from the closing test."""
    env = {"TUNER_BINARY": os.path.join(build, "tavrello-radio"),
           "TUNER_TABLES": os.path.join(build, "tables.json")}
    code, out = run(["/usr/bin/python3", os.path.join(REPO, "tests", "live", "test_closing.py")], env)
    if code:
        print(out[-4000:], file=sys.stderr)
        sys.exit(f"bench/faults: test_closing failed (exit {code}); its figures would not hold")
    return [(m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)))
            for m in map(CLOSE_LINE.match, out.splitlines()) if m]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--skip-closing", action="store_true", help="only the GUI thread's waits")
    ap.add_argument("--json", default=os.path.join(BENCH, "results", "faults.json"))
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/faults: run it as root (the station network needs it), as CI does")
    build = os.path.abspath(args.build)
    results = {"gui_waits_ms": gui_waits(build)}
    if not args.skip_closing:
        results["closes"] = closes(build)

    waits = results["gui_waits_ms"]
    print(f"\nthe GUI thread's longest wait for a posted event (goal: {GUI_WAIT_GOAL_MS} ms)")
    width = max(len(what) for what, _ in waits)
    for what, ms in waits:
        print(f"  {what:<{width}}  {ms:4d} ms  {'met' if ms <= GUI_WAIT_GOAL_MS else 'MISSED'}")
    values = [ms for _, ms in waits]
    print(f"  over {len(values)} rows: median {statistics.median(values):.0f} ms, worst {max(values)} ms; "
          f"{sum(ms > GUI_WAIT_GOAL_MS for ms in values)} over the goal")
    if "closes" in results:
        print(f"\nclose to exit, by phase (goal: {CLOSE_GOAL_MS} ms at worst)")
        for phase, tries, median, worst in results["closes"]:
            print(f"  {phase:<16} {tries:3d} tries  median {median:4d} ms  worst {worst:4d} ms  "
                  f"{'met' if worst <= CLOSE_GOAL_MS else 'MISSED'}")
    os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
    with open(args.json, "w") as f:
        json.dump(results, f, indent=1)
    print(f"\nJSON: {args.json}")


if __name__ == "__main__":
    main()
