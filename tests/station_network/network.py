#!/usr/bin/python3
"""Starts and stops the station network inside a private network + mount (+ pid) namespace.

Two ways in:
  * `run-in-network [options] -- COMMAND...` (this file's `run` command under unshare): sets up the
    namespace, starts the servers, PulseAudio with its null sink and the tone probe, runs COMMAND with
    the STATION_* and PULSE_* variables, tears everything down and exits with COMMAND's status.
  * `StationNetwork` in a Python test that already runs inside the namespace (re-execute the test under
    `run-in-network --bare`, see run_self_in_namespace()).

Nothing here touches the machine outside the namespace: the hosts file, resolv.conf and nsswitch.conf
are bind-mounted over the namespace's own view of /etc, and every address bound is one of the namespace's
own `lo`: the station hosts' (from a documentation range, which counts as the public internet) added to
it, and 127.0.0.1 and ::1 for the local relay.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from station_network import authority, tone_probe  # noqa: E402
from station_network.asf_live import die_with_parent  # noqa: E402
from station_network.json_line import JsonLineClient  # noqa: E402
from station_network.stations import Stations, load  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_IN_NETWORK = os.path.join(HERE, "run-in-network")
SERVERS = os.path.join(HERE, "servers.py")
PYTHON = "/usr/bin/python3"
SINK = "station_sink"
# Which sound server the network runs: "pulseaudio" (Debian 12's desktop) or "pipewire"
# (Debian 13's, with pipewire-pulse standing in for PulseAudio).
SOUND_SERVER = os.environ.get("STATION_NETWORK_SOUND", "pulseaudio")

# Set by the runner inside the namespace; StationNetwork refuses to start without them.
ENV_NAMESPACE = "STATION_NETWORK_NAMESPACE"  # "<net ns inode>:<mount ns inode>"
ENV_HOSTS_FILE = "STATION_NETWORK_HOSTS_FILE"


class StartError(RuntimeError):
    pass


def _ns_id():
    return f"{os.stat('/proc/self/ns/net').st_ino}:{os.stat('/proc/self/ns/mnt').st_ino}"


def in_namespace():
    """True inside a namespace made by run-in-network (same net and mount namespace, only `lo`)."""
    return os.environ.get(ENV_NAMESPACE) == _ns_id() and [n for _, n in socket.if_nameindex()] == ["lo"]


def _require_namespace():
    if not in_namespace():
        raise StartError(
            "the station network runs only inside its own namespace: start the command with "
            f"{RUN_IN_NETWORK} (Python tests: station_network.network.run_self_in_namespace())"
        )


# program -> the Debian package that brings it
_TOOLS = {"ffmpeg": "ffmpeg", "pulseaudio": "pulseaudio", "pactl": "pulseaudio-utils", "parec": "pulseaudio-utils",
          "pipewire": "pipewire", "wireplumber": "wireplumber", "pipewire-pulse": "pipewire-pulse",
          "dbus-daemon": "dbus"}  # fmt: skip


def _require_tools(servers, audio):
    sound = ["pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"] if SOUND_SERVER == "pipewire" else ["pulseaudio"]
    wanted = (["ffmpeg"] if servers else []) + (sound + ["pactl", "parec"] if audio else [])
    missing = [t for t in wanted if not shutil.which(t)]
    if missing:
        packages = sorted({_TOOLS[t] for t in missing})
        raise StartError(f"missing {', '.join(missing)}: install the Debian packages {' '.join(packages)}")


def _bind_mount(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def setup_namespace(run_dir, stations):
    """In a fresh namespace: lo up, our own hosts, resolv.conf and nsswitch.conf over /etc's, and our own
    certificate authority as the only one trusted."""
    names = [n for _, n in socket.if_nameindex()]
    if names != ["lo"]:
        raise StartError(f"not a fresh network namespace (interfaces: {names}); refusing to touch it")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # The station hosts are servers on the internet to a player (TEST-NET addresses, public to
    # anything that tells the listener's own machine and network apart from the rest): on `lo`
    # only so that they answer here.
    for ip in sorted(set(stations.hosts.values())):
        subprocess.run(["ip", "address", "add", f"{ip}/32", "dev", "lo"], check=True)
    hosts = os.path.join(run_dir, "hosts")
    with open(hosts, "w", encoding="utf-8") as f:
        f.write(stations.hosts_file_text())
    _bind_mount(hosts, "/etc/hosts")
    # No name server: a name missing from the hosts file fails at once, and no query leaves.
    resolv = os.path.join(run_dir, "resolv.conf")
    with open(resolv, "w") as f:
        f.write("# station network: no name server\nnameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    if os.path.exists("/etc/resolv.conf"):
        _bind_mount(resolv, "/etc/resolv.conf")
    nsswitch = os.path.join(run_dir, "nsswitch.conf")
    lines = []
    if os.path.exists("/etc/nsswitch.conf"):
        with open("/etc/nsswitch.conf") as f:
            lines = [l for l in f.read().splitlines() if not l.startswith("hosts:")]
    lines.append("hosts: files dns")
    with open(nsswitch, "w") as f:
        f.write("\n".join(lines) + "\n")
    if os.path.exists("/etc/nsswitch.conf"):
        _bind_mount(nsswitch, "/etc/nsswitch.conf")
    # Our own certificate authority, trusted in the namespace alone, for the servers' HTTPS.
    if authority.available():
        tls = authority.make(run_dir, [*stations.hosts, "localhost"])
        _bind_mount(os.path.join(tls, "trusted"), authority.SYSTEM_CERTIFICATES)
        os.environ[authority.ENV] = tls
    os.environ[ENV_NAMESPACE] = _ns_id()
    os.environ[ENV_HOSTS_FILE] = hosts
    return hosts


def run_in_namespace(argv, bare=True, faults=None, extra=(), **popen):
    """Runs argv under run-in-network from outside (a subprocess); returns its CompletedProcess."""
    cmd = [RUN_IN_NETWORK]
    if bare:
        cmd.append("--bare")
    for entry, mode in (faults or {}).items():
        cmd += ["--fault", f"{entry}={mode}"]
    cmd += list(extra) + ["--"] + list(argv)
    return subprocess.run(cmd, **popen)


def run_self_in_namespace():
    """For a Python test: if not inside the namespace yet, re-execute this very program under
    `run-in-network --bare` (it comes back here inside, where StationNetwork can start)."""
    if in_namespace():
        return
    os.execv(RUN_IN_NETWORK, [RUN_IN_NETWORK, "--bare", "--", sys.executable, *sys.argv])


class Pulse:
    """A private PulseAudio daemon with a null sink as default sink, reachable by a unix socket."""

    def __init__(self, run_dir):
        self.dir = os.path.join(run_dir, "pulse")
        self.socket = os.path.join(self.dir, "native")
        self.log = os.path.join(run_dir, "pulseaudio.log")
        self.proc = None

    def client_env(self):
        return {
            "PULSE_SERVER": f"unix:{self.socket}",
            "PULSE_SINK": SINK,
            "PULSE_CLIENTCONFIG": os.path.join(self.dir, "client.conf"),
            "PULSE_COOKIE": os.path.join(self.dir, "cookie"),
        }

    def start(self, timeout=10.0):
        for sub in ("home", "runtime", "config/pulse", "state"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700, exist_ok=True)
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        with open(os.path.join(self.dir, "cookie"), "wb") as f:
            f.write(os.urandom(256))
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update({
            "HOME": os.path.join(self.dir, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
            "PULSE_RUNTIME_PATH": os.path.join(self.dir, "runtime"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "PULSE_STATE_PATH": os.path.join(self.dir, "state"),
            "PULSE_COOKIE": os.path.join(self.dir, "cookie"),
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",  # never autolaunch a bus daemon
        })  # fmt: skip
        argv = [
            "pulseaudio", "--system=no", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--log-target=stderr", "--log-level=warning",
            f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1",
            f"--load=module-null-sink sink_name={SINK} sink_properties=device.description=Station_network_sink",
        ]  # fmt: skip
        log = open(self.log, "ab")
        self.proc = subprocess.Popen(argv, env=env, stdout=log, stderr=log, preexec_fn=die_with_parent)
        log.close()
        cenv = dict(os.environ, **self.client_env())
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise StartError(f"pulseaudio exited with {self.proc.returncode}:\n{_tail(self.log)}")
            if os.path.exists(self.socket):
                r = subprocess.run(["pactl", "set-default-sink", SINK], env=cenv, capture_output=True)
                if r.returncode == 0:
                    return
            if time.monotonic() > deadline:
                raise StartError(f"pulseaudio did not answer within {timeout} s:\n{_tail(self.log)}")
            time.sleep(0.02)

    def restart(self, timeout=10.0):
        """Ends the daemon and starts it again, as a user's sound server restarts."""
        _stop_process(self.proc)
        self.start(timeout)

    def stop(self):
        _stop_process(self.proc)


class PipeWire:
    """A private PipeWire graph as Debian 13's desktop has it: the daemon, its session manager
    (WirePlumber, which links each stream to the default sink and needs a D-Bus session bus of
    its own) and the PulseAudio protocol's server (pipewire-pulse), with the same null sink as
    default sink. Clients reach it as they reach Pulse (PULSE_SERVER), and natively
    (PIPEWIRE_RUNTIME_DIR)."""

    def __init__(self, run_dir):
        self.dir = os.path.join(run_dir, "pipewire")
        self.runtime = os.path.join(self.dir, "runtime")
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.log = os.path.join(run_dir, "pipewire.log")
        self.procs = []
        self.bus_pid = None

    def client_env(self):
        return {
            "PULSE_SERVER": f"unix:{self.socket}",
            "PULSE_SINK": SINK,
            "PULSE_CLIENTCONFIG": os.path.join(self.dir, "client.conf"),
            "PIPEWIRE_RUNTIME_DIR": self.runtime,
        }

    def start(self, timeout=10.0):
        for sub in ("home", "runtime", "config", "state"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700, exist_ok=True)
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        # No Bluetooth: WirePlumber's Bluetooth support watches the login manager's seats, and
        # gives up altogether where there is no login manager (a chroot, a CI machine without
        # services). Version 0.4 (Debian 12) reads Lua fragments, 0.5 (Debian 13) profiles.
        for name, text in _WIREPLUMBER_CONFIG.items():
            path = os.path.join(self.dir, "config", "wireplumber", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({
            "HOME": os.path.join(self.dir, "home"),
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_STATE_HOME": os.path.join(self.dir, "state"),
        })  # fmt: skip
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--nosyslog", "--print-address=1",
                              "--print-pid=1"], env=env, check=True, capture_output=True, text=True).stdout.split()
        env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = bus[0], int(bus[1])
        self._env = env
        self._launch(timeout)

    def _launch(self, timeout):
        env = self._env
        with open(self.log, "ab") as log:
            for argv in (["pipewire"], ["wireplumber"], ["pipewire-pulse"]):
                self.procs.append(subprocess.Popen(argv, env=env, stdout=log, stderr=log, preexec_fn=die_with_parent))
                if argv == ["pipewire"]:
                    _wait_for_path(os.path.join(self.runtime, "pipewire-0"), timeout, self.procs[0], self.log)
        cenv = dict(os.environ, **self.client_env())
        deadline = time.monotonic() + timeout
        loaded = False
        while True:
            for proc in self.procs:
                if proc.poll() is not None:
                    raise StartError(f"{proc.args[0]} exited with {proc.returncode}:\n{_tail(self.log)}")
            if os.path.exists(self.socket):
                if not loaded:
                    loaded = subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={SINK}",
                                             "sink_properties=device.description=Station_network_sink"],
                                            env=cenv, capture_output=True).returncode == 0
                if loaded and subprocess.run(["pactl", "set-default-sink", SINK], env=cenv,
                                             capture_output=True).returncode == 0:
                    return
            if time.monotonic() > deadline:
                raise StartError(f"pipewire-pulse did not answer within {timeout} s:\n{_tail(self.log)}")
            time.sleep(0.02)

    def restart(self, timeout=10.0):
        """Ends the whole graph and starts it again, as a user's sound server restarts."""
        for proc in reversed(self.procs):
            _stop_process(proc)
        self.procs = []
        self._launch(timeout)

    def stop(self):
        for proc in reversed(self.procs):
            _stop_process(proc)
        self.procs = []
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.bus_pid = None


_WIREPLUMBER_CONFIG = {
    "bluetooth.lua.d/80-station-network.lua": "bluez_monitor.enabled = false\n",
    "wireplumber.conf.d/90-station-network.conf":
        "wireplumber.profiles = {\n  main = {\n    monitor.bluez = disabled\n    support.logind = disabled\n  }\n}\n",
}


def _wait_for_path(path, timeout, proc, log):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if proc.poll() is not None:
            raise StartError(f"{proc.args[0]} exited with {proc.returncode}:\n{_tail(log)}")
        if time.monotonic() > deadline:
            raise StartError(f"{path} did not appear within {timeout} s:\n{_tail(log)}")
        time.sleep(0.01)


def _stop_process(proc, timeout=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def _tail(path, n=30):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-n:])
    except OSError:
        return ""


class ControlClient(JsonLineClient):
    """Talks to the servers' control socket (env STATION_NETWORK_CONTROL)."""

    def __init__(self, path=None):
        super().__init__(path or os.environ["STATION_NETWORK_CONTROL"])

    def call(self, timeout=10.0, **msg):
        return self.ask(msg, timeout)

    def set_fault(self, entry, mode):
        # flood-128k answers once its stream is made: some 10 s for two hours of sound on a busy machine.
        self.call(cmd="set_fault", entry=entry, mode=mode, timeout=300.0)

    def clear_fault(self, entry):
        self.call(cmd="clear_fault", entry=entry)

    def clear_faults(self):
        self.call(cmd="clear_faults")

    def status(self):
        return self.call(cmd="status")

    def requests(self, since=0.0):
        """The servers' request log since a time.monotonic() value: one dict per request."""
        return self.call(cmd="requests", since=since)["requests"]


class StationNetwork:
    """The whole network as a context manager, for a test process already inside the namespace.

        with StationNetwork(faults={3: "http-404"}) as net:
            net.set_fault(7, "drop-after:2"); net.probe.wait_for_tone(7, 10); net.clear_fault(7)
    """

    def __init__(self, faults=None, servers=True, audio=True, probe=True, probe_socket=False,
                 stations_path=None, run_dir=None, start_timeout=20.0):  # fmt: skip
        self.stations = load(stations_path)
        self.faults = dict(faults or {})
        self.want_servers = servers
        self.want_audio = audio
        self.want_probe = probe and audio
        self.want_probe_socket = probe_socket
        self.start_timeout = start_timeout
        self._own_run_dir = run_dir is None
        self.run_dir = run_dir
        self.pulse = None
        self.probe = None
        self.probe_server = None
        self.servers = None
        self.control = None
        self.hosts_file = None
        self.timings = {}

    # Life.

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        t0 = time.monotonic()
        _require_tools(self.want_servers, self.want_audio)
        _require_namespace()  # the runner made the namespace and mounted our hosts file over /etc/hosts
        if self.run_dir is None:
            self.run_dir = tempfile.mkdtemp(prefix="station-network-")
        os.makedirs(self.run_dir, exist_ok=True)
        self.hosts_file = os.environ[ENV_HOSTS_FILE]
        with open(self.hosts_file, "w", encoding="utf-8") as f:
            f.write(self.stations.hosts_file_text())
        if self.want_servers:
            self._start_servers()
            self.timings["servers_answering"] = time.monotonic() - t0
        if self.want_audio:
            self.pulse = PipeWire(self.run_dir) if SOUND_SERVER == "pipewire" else Pulse(self.run_dir)
            self.pulse.start()
            self.timings["pulse_ready"] = time.monotonic() - t0
            if self.want_probe:
                self.probe = self._start_probe()
                if self.want_probe_socket:
                    path = os.path.join(self.run_dir, "probe.sock")
                    self.probe_server = tone_probe.ProbeServer(self.probe, path).start()
        if self.want_servers:
            self._wait_streams()
            self.timings["streams_live"] = time.monotonic() - t0
        self.timings["total"] = time.monotonic() - t0
        return self

    def stop(self):
        if self.probe_server:
            self.probe_server.stop()
            self.probe_server = None
        if self.probe:
            self.probe.stop()
            self.probe = None
        if self.servers:
            _stop_process(self.servers, timeout=8.0)
            if self.servers.stdout:
                self.servers.stdout.close()
            self.servers = None
        if self.pulse:
            self.pulse.stop()
            self.pulse = None
        if self._own_run_dir and self.run_dir and os.path.isdir(self.run_dir):
            if os.environ.get("STATION_NETWORK_KEEP_LOGS"):
                sys.stderr.write(f"station network: logs kept in {self.run_dir}\n")
            else:
                shutil.rmtree(self.run_dir, ignore_errors=True)

    def _start_servers(self):
        control = os.path.join(self.run_dir, "control.sock")
        argv = [PYTHON, SERVERS, "--stations", self.stations.path, "--run-dir", self.run_dir,
                "--control", control, "--hosts-file", self.hosts_file]  # fmt: skip
        for entry, mode in self.faults.items():
            argv += ["--fault", f"{entry}={mode}"]
        log_path = os.path.join(self.run_dir, "servers.log")
        with open(log_path, "ab") as log:
            self.servers = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=log, preexec_fn=die_with_parent)
        line = _readline_timeout(self.servers.stdout, self.start_timeout)
        if not line.startswith(b"READY"):
            self.servers.wait(2) if self.servers.poll() is None else None
            raise StartError(f"the station servers did not start ({line!r}):\n{_tail(log_path)}")
        self.control = ControlClient(control)
        self._wait_ports()

    def _wait_ports(self):
        """Every listener that should be open answers HTTP (a 404 for a path nobody serves)."""
        status = self.control.status()
        deadline = time.monotonic() + self.start_timeout
        for lst in status["listeners"]:
            if not lst["open"]:
                continue
            for ip in lst["ips"]:
                while True:
                    try:
                        fam = socket.AF_INET6 if ":" in ip else socket.AF_INET
                        with socket.socket(fam, socket.SOCK_STREAM) as plain:
                            plain.settimeout(2)
                            plain.connect((ip, lst["port"]))
                            with (_trusting_context().wrap_socket(plain, server_hostname=lst["host"])
                                  if lst.get("tls") else plain) as s:
                                s.sendall(b"GET /station-network-ping HTTP/1.0\r\n\r\n")
                                if s.recv(12).startswith(b"HTTP/1."):
                                    break
                    except OSError:
                        pass
                    if time.monotonic() > deadline:
                        raise StartError(f"{lst['host']} ({ip}:{lst['port']}) does not answer")
                    time.sleep(0.02)

    def _wait_streams(self):
        """Every encoder has produced its header and a first packet."""
        deadline = time.monotonic() + self.start_timeout
        while True:
            sources = self.control.status()["sources"]
            late = [e for e, s in sources.items() if not (s["header"] and s["packets"] > 0)]
            if not late:
                return
            if time.monotonic() > deadline:
                logs = "\n".join(_tail(os.path.join(self.run_dir, f"encoder-e{e}.log"), 5) for e in late)
                raise StartError(f"encoders of entries {late} produce nothing:\n{logs}")
            time.sleep(0.05)

    def _start_probe(self):
        return tone_probe.ToneProbe(SINK, env=dict(os.environ, **self.pulse.client_env()),
                                    stations=self.stations).start()  # fmt: skip

    def restart_sound(self):
        """Restarts the sound server under whatever plays, and the probe with it (its recording
        ends with the server)."""
        self.probe.stop()
        self.pulse.restart()
        self.probe = self._start_probe()
        if self.probe_server:
            self.probe_server.probe = self.probe

    # For the test.

    def env(self):
        """Environment for a program that should use this network (PULSE_*, STATION_*)."""
        env = {
            ENV_NAMESPACE: os.environ[ENV_NAMESPACE],
            ENV_HOSTS_FILE: self.hosts_file,
            "STATION_NETWORK_STATIONS": self.stations.path,
            "STATION_NETWORK_DIR": self.run_dir,
            "STATION_NETWORK_TOOLS": HERE,
        }
        if self.control:
            env["STATION_NETWORK_CONTROL"] = self.control.path
        if self.pulse:
            env.update(self.pulse.client_env())
        if self.probe_server:
            env["STATION_PROBE_SOCKET"] = self.probe_server.path
        return env

    def set_fault(self, entry, mode):
        self.control.set_fault(entry, mode)

    def clear_fault(self, entry):
        self.control.clear_fault(entry)

    def clear_faults(self):
        self.control.clear_faults()

    def status(self):
        return self.control.status()

    def requests(self, since=0.0):
        return self.control.requests(since)

    def station(self, entry):
        return self.stations[entry]

    # What listens in the namespace (read from /proc/net, which shows this process's network namespace).

    @staticmethod
    def udp_ports_bound():
        """The UDP ports some socket in the namespace is bound to (IPv4 and IPv6)."""
        return {port for _ip, port, _state in _proc_net_sockets(("udp", "udp6"))}

    @staticmethod
    def tcp_listeners():
        """(address, port) of every TCP socket listening in the namespace (IPv4 and IPv6)."""
        return {(ip, port) for ip, port, state in _proc_net_sockets(("tcp", "tcp6")) if state == _TCP_LISTEN}


_TCP_LISTEN = 0x0A


def _proc_net_sockets(tables):
    """(local address as text, local port, state) of each socket in /proc/net/<table>."""
    found = []
    for table in tables:
        try:
            with open(f"/proc/net/{table}") as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:  # no IPv6 on this machine
            continue
        for row in rows:
            fields = row.split()
            ip_hex, port_hex = fields[1].split(":")
            raw = bytes.fromhex(ip_hex)
            # The kernel prints each 32-bit word of the address in host (little-endian) order.
            raw = b"".join(raw[i : i + 4][::-1] for i in range(0, len(raw), 4))
            family = socket.AF_INET if len(raw) == 4 else socket.AF_INET6
            found.append((socket.inet_ntop(family, raw), int(port_hex, 16), int(fields[3], 16)))
    return found


def _trusting_context():
    """A TLS client that trusts the network's own authority."""
    import ssl

    return ssl.create_default_context(cafile=os.path.join(os.environ[authority.ENV], "ca.pem"))


def _readline_timeout(stream, timeout):
    import selectors

    sel = selectors.DefaultSelector()
    sel.register(stream, selectors.EVENT_READ)
    if not sel.select(timeout):
        return b""
    return stream.readline()


# The runner: `network.py run ...` inside unshare (see run-in-network).


def _init_and_run(args):
    """As pid 1 of the new pid namespace: reap every orphan, run the real runner as our child, and leave
    with its status (the kernel then ends whatever is left in the namespace)."""
    child = os.fork()
    if child == 0:
        os._exit(_run(args))
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda s, _f: os.kill(child, s))
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            return 1
        except InterruptedError:
            continue
        if pid == child:
            return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def _launch(argv):
    """From outside (run-in-network): runs `network.py run ARGV` in new namespaces and exits with its status.
    unshare itself ignores SIGTERM and SIGINT, so we pass them on to the namespace's first process, which
    tears the network down; if we are killed outright, unshare's --kill-child does the same."""
    cmd = ["/usr/bin/unshare"]
    if os.geteuid() != 0:
        cmd += ["--user", "--map-root-user"]  # unprivileged user namespaces give the rights we need
    cmd += ["--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child=SIGTERM",
            "--", PYTHON, os.path.abspath(__file__), "run", *argv]  # fmt: skip
    proc = subprocess.Popen(cmd)

    def forward(sig, _frame):
        for pid in _children(proc.pid):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, forward)
    while True:
        try:
            rc = proc.wait()
            break
        except InterruptedError:
            continue
    return rc if rc >= 0 else 128 - rc


def _terminate(signum, _frame):
    _ignore_signals()  # one is enough: the teardown that follows must not be cut short
    raise SystemExit(128 + signum)


def _ignore_signals():
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)


def _run(args):
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _terminate)  # tear down in the finally blocks below
    run_dir = tempfile.mkdtemp(prefix="station-network-")
    stations = Stations(args.stations) if args.stations else load()
    try:
        setup_namespace(run_dir, stations)
        os.environ["STATION_NETWORK_STATIONS"] = stations.path
        os.environ["STATION_NETWORK_TOOLS"] = HERE
        if args.bare:
            return _run_command(args.command, dict(os.environ))
        faults = {}
        for item in args.fault:
            entry, sep, mode = item.partition("=")
            if not sep or not entry.isdigit():
                sys.stderr.write(f"run-in-network: --fault takes ENTRY=MODE, not {item!r}\n")
                return 2
            faults[int(entry)] = mode
        net = StationNetwork(faults=faults, servers=not args.no_servers, audio=not args.no_audio,
                             probe_socket=True, stations_path=stations.path,
                             run_dir=os.path.join(run_dir, "net"))  # fmt: skip
        try:
            net.start()
        except StartError as e:
            sys.stderr.write(f"run-in-network: {e}\n")
            net.stop()
            return 125
        try:
            if args.verbose:
                sys.stderr.write(f"run-in-network: up in {net.timings}\n")
            return _run_command(args.command, dict(os.environ, **net.env()))
        finally:
            _ignore_signals()
            net.stop()
    finally:
        _ignore_signals()
        if os.environ.get("STATION_NETWORK_KEEP_LOGS"):
            sys.stderr.write(f"run-in-network: logs kept in {run_dir}\n")
        else:
            shutil.rmtree(run_dir, ignore_errors=True)


def _run_command(command, env):
    if not command:
        sys.stderr.write("run-in-network: no command given\n")
        return 2
    try:
        proc = subprocess.Popen(command, env=env)
    except OSError as e:
        sys.stderr.write(f"run-in-network: cannot run {command[0]}: {e}\n")
        return 127
    forward = lambda s, _f: proc.send_signal(s)  # noqa: E731
    old = {sig: signal.signal(sig, forward) for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)}
    try:
        rc = proc.wait()
    finally:
        for sig, h in old.items():
            signal.signal(sig, h)
    return rc if rc >= 0 else 128 - rc


def _ctl(args):
    client = ControlClient()
    if args.ctl == "set-fault":
        client.set_fault(args.entry, args.mode)
    elif args.ctl == "clear-fault":
        client.clear_fault(args.entry)
    elif args.ctl == "clear-faults":
        client.clear_faults()
    elif args.ctl == "status":
        print(json.dumps(client.status(), indent=1))
    elif args.ctl == "requests":
        for r in client.requests(args.since):
            print(json.dumps(r))
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(description="The station network.")
    if argv is None:
        argv = sys.argv[1:]
    if argv[:1] == ["launch"]:
        return _launch(argv[1:])
    sub = ap.add_subparsers(dest="what", required=True)
    run = sub.add_parser("run", help="(used by run-in-network) set up the namespace and run a command")
    run.add_argument("--fault", action="append", default=[], metavar="ENTRY=MODE")
    run.add_argument("--no-servers", action="store_true", help="nothing listens: a network with no stations")
    run.add_argument("--no-audio", action="store_true", help="no PulseAudio and no probe")
    run.add_argument("--bare", action="store_true", help="only the namespace (for a StationNetwork in the command)")
    run.add_argument("--stations", default=None)
    run.add_argument("-v", "--verbose", action="store_true")
    run.add_argument("command", nargs=argparse.REMAINDER)
    for name in ("set-fault", "clear-fault", "clear-faults", "status", "requests"):
        p = sub.add_parser(name)
        if name in ("set-fault", "clear-fault"):
            p.add_argument("entry", type=int)
        if name == "set-fault":
            p.add_argument("mode")
        if name == "requests":
            p.add_argument("--since", type=float, default=0.0)
    args = ap.parse_args(argv)
    if args.what == "run":
        if args.command and args.command[0] == "--":
            args.command = args.command[1:]
        if os.getpid() == 1:
            return _init_and_run(args)
        return _run(args)
    args.ctl = args.what
    try:
        return _ctl(args)
    except (ValueError, OSError, KeyError) as e:
        sys.stderr.write(f"netctl: {e}\n")
        return 1


if __name__ == "__main__":
    sys.exit(main())
