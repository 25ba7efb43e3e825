"""A private X server for a test: started inside the test's own namespaces, so the tuner and
the test reach it whatever network namespace they run in."""

import os
import subprocess

SOCKET_DIR = "/tmp/.X11-unix"


def _private_socket_dir():
    """Inside the station network, gives the namespace a socket folder of its own, once. An X
    server started with -displayfd in a network namespace of its own finds display :0 free every
    time (its abstract socket is private to the namespace), but its socket file goes in the
    folder every namespace shares, over another test's; Xlib connects through that file first,
    so a test's clicks and closes could reach another test's server while both run. The tuner
    (libxcb) takes the abstract socket and is unaffected. Outside the station network's mount
    namespace nothing is done: the machine's own folder is never covered."""
    marked = os.environ.get("STATION_NETWORK_NAMESPACE", "").partition(":")[2]
    if marked != str(os.stat("/proc/self/ns/mnt").st_ino):
        return
    with open("/proc/self/mountinfo") as mounts:
        if any(line.split()[4] == SOCKET_DIR for line in mounts):
            return
    os.makedirs(SOCKET_DIR, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", SOCKET_DIR], check=True)


class Xvfb:
    def __init__(self, width=1280, height=1024):
        _private_socket_dir()
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.environ.get("XVFB_LOG", os.devnull), "ab"))
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def env(self):
        return {"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb"}

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=5)
