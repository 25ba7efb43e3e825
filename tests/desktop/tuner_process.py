"""What the tuner's processes show from outside: the processes it started (its engine host), and
whether its media engine has started: a process of the tuner's that has loaded the engine's
library and runs the engine's core thread."""

import os
import shutil
import subprocess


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


def maps_library(pid, name):
    """Whether process `pid` itself (not those below it) has mapped a file named `name`, or
    `name` followed by a version (libQt6Network.so matches libQt6Network.so.6)."""
    try:
        with open(f"/proc/{pid}/maps") as maps:
            lines = maps.read().splitlines()
    except OSError:
        return False
    for line in lines:
        fields = line.split(maxsplit=5)
        base = os.path.basename(fields[5]) if len(fields) == 6 else ""
        if base == name or base.startswith(name + "."):
            return True
    return False


# The name libmpv gives its core thread: "mpv/mpv core" in 0.35 (Debian 12), "core" in 0.40
# (Debian 13).
ENGINE_CORE_THREADS = ("mpv/mpv core", "core")


def engine_started(pid):
    """Whether a media engine runs under `pid`: a process has loaded its library and made an
    engine, whose core thread runs."""
    for process in descendants(pid):
        if not maps_library(process, "libmpv.so"):
            continue
        for task in _listdir(f"/proc/{process}/task"):
            try:
                with open(f"/proc/{process}/task/{task}/comm") as comm:
                    if comm.read().strip() in ENGINE_CORE_THREADS:
                        return True
            except OSError:
                pass
    return False


class TunerProcess:
    """The tuner's process as a window class holds it (`process`, a subprocess.Popen): waited
    for, or killed."""

    def wait(self, timeout):
        """The exit code; a process still running after timeout raises, saying what it does."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            print(f"the tuner did not end within {timeout} s:\n{hang_report(self.process.pid)}", flush=True)
            raise

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def hang_report(pid):
    """What a process that should have ended is doing, for a test's failure message: each of
    its processes' threads (name, state, where the kernel has it waiting), and every thread's
    stack where gdb is installed (a debugging aid: the tests do not install it)."""
    lines = []
    for process in descendants(pid):
        lines.append(f"process {process}:")
        for task in sorted(_listdir(f"/proc/{process}/task"), key=int):
            base = f"/proc/{process}/task/{task}"
            try:
                with open(f"{base}/comm") as comm, open(f"{base}/stat") as stat, open(f"{base}/wchan") as wchan:
                    state = stat.read().rpartition(")")[2].split()[0]
                    lines.append(f"  thread {task} {comm.read().strip()!r} {state} {wchan.read().strip() or '-'}")
            except OSError:
                pass
        if shutil.which("gdb"):
            stacks = subprocess.run(["gdb", "-p", str(process), "-batch", "-nx", "-ex", "thread apply all bt 25"],
                                    capture_output=True, text=True, timeout=60).stdout
            lines += ["  " + line for line in stacks.splitlines() if line.startswith(("#", "Thread"))]
    return "\n".join(lines)
