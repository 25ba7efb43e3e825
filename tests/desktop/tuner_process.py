"""What the tuner's processes show from outside: the processes it started (its engine host), and
whether its media engine has started: a process of the tuner's that has loaded the engine's
library and runs the engine's core thread."""

import os


def descendants(pid):
    """`pid` and every process below it."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        for task in _listdir(f"/proc/{current}/task"):
            try:
                with open(f"/proc/{current}/task/{task}/children") as children:
                    queue.extend(int(child) for child in children.read().split())
            except OSError:
                pass
    return found


def _listdir(path):
    try:
        return os.listdir(path)
    except OSError:
        return []


def thread_names(pid):
    """The names of every thread of `pid` and of the processes below it."""
    names = []
    for process in descendants(pid):
        for task in _listdir(f"/proc/{process}/task"):
            try:
                with open(f"/proc/{process}/task/{task}/comm") as comm:
                    names.append(comm.read().strip())
            except OSError:
                pass
    return names


# The name libmpv gives its core thread: "mpv/mpv core" in 0.35 (Debian 12), "core" in 0.40
# (Debian 13).
ENGINE_CORE_THREADS = ("mpv/mpv core", "core")


def engine_started(pid):
    """Whether a media engine runs under `pid`: a process has loaded its library and made an
    engine, whose core thread runs."""
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/maps") as maps:
                if "/libmpv.so" not in maps.read():
                    continue
        except OSError:
            continue
        for task in _listdir(f"/proc/{process}/task"):
            try:
                with open(f"/proc/{process}/task/{task}/comm") as comm:
                    if comm.read().strip() in ENGINE_CORE_THREADS:
                        return True
            except OSError:
                pass
    return False
