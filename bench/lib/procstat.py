"""What a running program costs, read from /proc: memory (VmRSS now, VmHWM its peak, Pss its
proportional share) and CPU time
(utime + stime) of the process and all its descendants, and the medians the table shows."""

import os
import statistics
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def descendants(pid):
    """pid and every process below it (children of children too), as they are now."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        try:
            with open(f"/proc/{current}/task/{current}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def _status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _pss_kib(pid):
    """Pss from smaps_rollup: each shared page counted as a share of the processes mapping it, so
    libraries that a desktop keeps loaded anyway weigh less than in VmRSS."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory(pid):
    """{'rss_mib': VmRSS, 'hwm_mib': VmHWM, 'pss_mib': Pss}, each summed over the process tree, in MiB."""
    tree = descendants(pid)
    return {
        "rss_mib": sum(_status_kib(p, "VmRSS") for p in tree) / 1024.0,
        "hwm_mib": sum(_status_kib(p, "VmHWM") for p in tree) / 1024.0,
        "pss_mib": sum(_pss_kib(p) for p in tree) / 1024.0,
    }


def cpu_seconds(pid):
    """utime + stime of the process tree so far, in seconds (all threads of each process)."""
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15 of stat)
    return total / CLOCK_TICKS


def cpu_share(pid, seconds):
    """Share of one core the process tree used over the next `seconds` (0.0 .. number of cores)."""
    before, started = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / (time.monotonic() - started)


def summary(values):
    """Median, min and max of the runs that gave a figure; None values (no figure) are counted apart."""
    got = [v for v in values if v is not None]
    if not got:
        return {"median": None, "min": None, "max": None, "runs": len(values), "failed": len(values)}
    return {"median": statistics.median(got), "min": min(got), "max": max(got),
            "runs": len(values), "failed": len(values) - len(got)}  # fmt: skip
