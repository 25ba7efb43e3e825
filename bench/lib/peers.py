"""The players the tuner is compared with, each playing into the station network's null sink:
mpv (warm through its JSON IPC socket, cold from process start), VLC (warm through its rc
interface on a unix socket, cold from process start; run as the unprivileged user `nobody`, since
VLC refuses root) and ffplay (cold only)."""

import json
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

# What each peer is given for an address of each kind. mpv and ffplay read no ASX, so they get the
# stream the playlist leads to; FFmpeg's own mms:// is MMS over TCP, which no server here speaks,
# so ffplay gets the same stream as mmsh://. mpv turns mms:// into MMS over HTTP by itself; VLC
# reads ASX and mms:// itself.


def address_for(peer, station):
    """The address a peer is given for a station (a stations.Station)."""
    address = station.address
    if peer != "vlc" and station.kind == "asx":
        address = station.targets[0].url
    if peer == "ffplay" and address.startswith("mms://"):
        address = "mmsh://" + address[len("mms://"):]
    return address


def connect_unix(path, process, timeout):
    """A connection to the unix socket a just started player opens, once it listens there."""
    deadline = time.monotonic() + timeout
    while True:
        if process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} exited with {process.returncode}")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise TimeoutError(f"nothing listens on {path}")
            time.sleep(0.01)


def _drain(sock):
    """Reads whatever a player has written to its control socket (answers we do not need)."""
    try:
        while sock.recv(65536):
            pass
    except BlockingIOError:
        pass


def _stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(3)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Peers:
    """Starts the peers with the environment they need. `env` is the network's (PULSE_*)."""

    def __init__(self, env, log_dir):
        self.env = dict(env)
        self.log_dir = log_dir
        self.dir = tempfile.mkdtemp(prefix="bench-peers-")
        os.chmod(self.dir, 0o755)
        self._vlc_env = None

    # The environment of each.

    def mpv_env(self):
        return self.env

    def ffplay_env(self):
        return dict(self.env, SDL_AUDIODRIVER="pulseaudio")

    def vlc_env(self):
        """nobody cannot reach the network's PulseAudio socket (it lies in root's private run folder),
        so PulseAudio gets a second socket, here, for the same sink."""
        if self._vlc_env is None:
            nobody = pwd.getpwnam("nobody")
            home = os.path.join(self.dir, "vlc-home")
            os.makedirs(home, exist_ok=True)
            os.chown(home, nobody.pw_uid, nobody.pw_gid)
            pulse = os.path.join(self.dir, "pulse-native")
            subprocess.run(["pactl", "load-module", "module-native-protocol-unix", f"socket={pulse}",
                            "auth-anonymous=1"], env=self.env, check=True, capture_output=True)  # fmt: skip
            self._vlc_env = {
                "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "XDG_RUNTIME_DIR": home,
                "PULSE_SERVER": f"unix:{pulse}", "PULSE_SINK": self.env["PULSE_SINK"],
                "PULSE_CLIENTCONFIG": self.env["PULSE_CLIENTCONFIG"],
            }  # fmt: skip
            if "PULSE_COOKIE" in self.env:  # PulseAudio's; pipewire-pulse asks for none
                cookie = os.path.join(self.dir, "pulse-cookie")
                shutil.copyfile(self.env["PULSE_COOKIE"], cookie)
                os.chmod(cookie, 0o644)
                self._vlc_env["PULSE_COOKIE"] = cookie
        return self._vlc_env

    def _log(self, name):
        return open(os.path.join(self.log_dir, f"{name}.log"), "ab")

    # Cold: a fresh process that plays the address and is stopped afterwards.

    def start_cold(self, peer, address):
        if peer == "mpv":
            argv = ["mpv", "--no-config", "--vo=null", "--ao=pulse", "--no-terminal", address]
            env = self.mpv_env()
        elif peer == "vlc":
            argv = ["runuser", "-u", "nobody", "--", "cvlc", "-I", "dummy", "--aout=pulse",
                    "--vout=vdummy", "--no-video-title-show", address]  # fmt: skip
            env = self.vlc_env()
        elif peer == "ffplay":
            argv = ["ffplay", "-nodisp", "-autoexit", "-loglevel", "warning", address]
            env = self.ffplay_env()
        else:
            raise ValueError(peer)
        with self._log(f"{peer}-cold") as log:
            return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    @staticmethod
    def stop_cold(process):
        _stop(process)

    # Warm: one running player told to open each address.

    def warm(self, peer):
        return {
            "mpv": MpvWarm,
            "mpv-pipewire": lambda peers: MpvWarm(peers, ao="pipewire"),  # the engine's own PipeWire output
            "vlc": VlcWarm,
        }[peer](self)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class _WarmPeer:
    """A running player reached through a control socket: `process`, `sock` and `_command`
    are the subclass's; both players understand "quit"."""

    def close(self):
        try:
            self._command("quit")
        except OSError:
            pass
        self.sock.close()
        try:
            self.process.wait(3)
        except subprocess.TimeoutExpired:
            _stop(self.process)


class MpvWarm(_WarmPeer):
    def __init__(self, peers, ao="pulse"):
        self.socket_path = os.path.join(peers.dir, "mpv.sock")
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        argv = ["mpv", "--no-config", "--idle=yes", "--vo=null", f"--ao={ao}", "--no-terminal",
                f"--input-ipc-server={self.socket_path}"]  # fmt: skip
        with peers._log(f"mpv-warm-{ao}") as log:
            self.process = subprocess.Popen(argv, env=peers.mpv_env(), stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)  # fmt: skip
        self.sock = connect_unix(self.socket_path, self.process, 10)
        self.sock.setblocking(False)

    def _command(self, *args):
        _drain(self.sock)  # its answers and events, so that mpv never waits on a full socket
        self.sock.sendall(json.dumps({"command": list(args)}).encode() + b"\n")

    def open(self, address):
        self._command("loadfile", address, "replace")

    def stop(self):
        self._command("stop")


class VlcWarm(_WarmPeer):
    def __init__(self, peers):
        nobody = pwd.getpwnam("nobody")
        rc_dir = os.path.join(peers.dir, "vlc-rc")
        os.makedirs(rc_dir, exist_ok=True)
        os.chown(rc_dir, nobody.pw_uid, nobody.pw_gid)
        self.socket_path = os.path.join(rc_dir, "rc.sock")
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        argv = ["runuser", "-u", "nobody", "--", "cvlc", "-I", "oldrc", "--rc-fake-tty", f"--rc-unix={self.socket_path}",
                "--aout=pulse", "--vout=vdummy", "--no-video-title-show"]  # fmt: skip
        with peers._log("vlc-warm") as log:
            self.process = subprocess.Popen(argv, env=peers.vlc_env(), stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)  # fmt: skip
        self.sock = connect_unix(self.socket_path, self.process, 15)
        self.sock.setblocking(False)

    def _command(self, line):
        _drain(self.sock)
        self.sock.sendall(line.encode() + b"\n")

    def open(self, address):
        self._command(f"add {address}")

    def stop(self):
        self._command("stop")
        self._command("clear")

