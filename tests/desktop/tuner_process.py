"""What the tuner's processes show from outside: the processes it started (its engine host), and
whether its media engine has started, found by the engine's own threads (libmpv names them
"mpv/...") in the tuner or any process it started."""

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


def engine_started(pid):
    """Whether a media engine runs under `pid`: its library has been loaded and an engine made."""
    return any(name.startswith("mpv/") for name in thread_names(pid))
