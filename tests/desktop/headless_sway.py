"""A private Wayland compositor for a test: sway with its headless backend and software
renderer, one output of a given size and scale, no XWayland. Sway offers what a test needs
from outside the tuner: a virtual pointer and keyboard, screen capture, and its window tree
over IPC (position, size, title, app_id).

Sway will not run as root (it refuses once it finds it could regain root after dropping it),
so as root it runs as `nobody` in a folder of its own; clients reach its socket by absolute
path, each keeping its own XDG_RUNTIME_DIR. Started inside the test's namespaces, like the
virtual X server."""

import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time

CONFIG = """\
output HEADLESS-1 resolution {width}x{height} scale {scale}
default_border none
default_floating_border none
xwayland disable
focus_follows_mouse no
for_window [floating] move absolute position 0 0
"""


class StartError(RuntimeError):
    pass


class Sway:
    """A running sway, reached through its sockets: the client's side of HeadlessSway, or the
    compositor a test was started on (wayland-run), from the environment."""

    def __init__(self, socket, ipc_socket, client_runtime_dir):
        self.socket, self.ipc_socket, self.client_runtime_dir = socket, ipc_socket, client_runtime_dir
        self.layout_size = None

    @classmethod
    def from_environment(cls):
        sway = cls(os.environ["WAYLAND_DISPLAY"], os.environ["SWAYSOCK"], os.environ["XDG_RUNTIME_DIR"])
        sway.layout_size = sway._wait_for_output(10)
        return sway

    def _wait_for_output(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            outputs = [o for o in self.message("get_outputs") if o.get("active")]
            if outputs:
                rect = outputs[0]["rect"]
                return rect["width"], rect["height"]
            time.sleep(0.02)
        raise StartError("sway shows no output")

    def env(self):
        """What a client needs to reach this compositor (DISPLAY is taken away separately)."""
        return {
            "WAYLAND_DISPLAY": self.socket,
            "XDG_RUNTIME_DIR": self.client_runtime_dir,
            "SWAYSOCK": self.ipc_socket,
            "QT_QPA_PLATFORM": "wayland",
        }

    def client_env(self, base=None):
        env = dict(os.environ if base is None else base, **self.env())
        env.pop("DISPLAY", None)
        return env

    def message(self, kind, payload=None):
        """One IPC message (swaymsg -t KIND [PAYLOAD]), its JSON answer."""
        argv = ["swaymsg", "-s", self.ipc_socket, "-r", "-t", kind] + ([payload] if payload else [])
        out = subprocess.run(argv, check=True, capture_output=True, text=True, timeout=10).stdout
        return json.loads(out)

    def windows(self):
        """Every window of the tree, tiled or floating, as sway describes it."""
        found = []

        def walk(node):
            if node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.message("get_tree"))
        return found


class HeadlessSway(Sway):
    """Starts sway and stops it: stop()."""

    def __init__(self, width=1280, height=1024, scale=1, timeout=20):
        self.dir = tempfile.mkdtemp(prefix="sway-")
        self.runtime_dir = os.path.join(self.dir, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        self.client_runtime_dir = os.path.join(self.dir, "client")
        os.mkdir(self.client_runtime_dir, 0o700)
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write(CONFIG.format(width=width, height=height, scale=scale))
        demote = None
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chmod(self.dir, 0o755)
            os.chmod(config, 0o644)
            os.chown(self.runtime_dir, nobody.pw_uid, nobody.pw_gid)

            def demote():
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)

        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.runtime_dir,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        }
        self.log_path = os.environ.get("SWAY_LOG", os.path.join(self.dir, "sway.log"))
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(["sway", "-c", config], env=env, stdout=log, stderr=log,
                                            preexec_fn=demote)
        socket, ipc_socket = self._wait_for_sockets(timeout)
        super().__init__(socket, ipc_socket, self.client_runtime_dir)
        self.layout_size = self._wait_for_output(timeout)
        # A keyboard the seat keeps, as a desktop's: without one, each virtual keyboard a test
        # types through (wtype) makes the seat gain a keyboard, and the press that comes with it
        # reaches the window before the window has taken the new keyboard up, and is lost.
        self.keyboard = subprocess.Popen(["wtype", "-s", str(2**31 - 1)], env=self.client_env(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _wait_for_sockets(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise StartError(f"sway exited with {self.process.returncode}: {self._log_tail()}")
            names = os.listdir(self.runtime_dir)
            wayland = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            if wayland and ipc:
                return (os.path.join(self.runtime_dir, wayland[0]), os.path.join(self.runtime_dir, ipc[0]))
            time.sleep(0.02)
        self.stop()
        raise StartError(f"sway did not start within {timeout} s: {self._log_tail()}")

    def _log_tail(self):
        try:
            with open(self.log_path, errors="replace") as log:
                return log.read()[-2000:]
        except OSError:
            return ""

    def stop(self):
        if getattr(self, "keyboard", None) and self.keyboard.poll() is None:
            self.keyboard.kill()
            self.keyboard.wait()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
