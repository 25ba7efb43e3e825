"""A private X server for a test: started inside the test's own namespaces, so the tuner and
the test reach it whatever network namespace they run in."""

import os
import subprocess


class Xvfb:
    def __init__(self, width=1280, height=1024):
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
