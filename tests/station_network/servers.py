#!/usr/bin/python3
"""The station network's servers: every host's web server, the MMS-over-HTTP streams, the local relay.

One asyncio program binds each host's own loopback address (stations.json has the map) and serves:
  * the ASX playlists (and the hostf playlist script) at their exact paths,
  * MMS over HTTP on the stream paths.  This MMS-over-HTTP server is our own, written for these tests
    from the framing FFmpeg's mmsh client speaks: a first "describe" request answered with the $H header
    chunk, a second request (Pragma: xPlayStrm=1, stream-switch-...) answered with $H then $D data chunks,
    each with its sequence number, $E at the end.  Clients are recognised by `User-Agent: NSPlayer/...`;
    other clients get the [Reference] file a Windows Media server gives a browser,
  * plain HTTP ASF streams (the .asf paths and the relay's .wmv on localhost:7144),
  * the two web pages.
Every stream is live: one FFmpeg encoder per station (see asf_live.py), shared by all its clients.

Faults are set per entry from the command line (--fault ENTRY=MODE) or at run time through the control
socket (one JSON object per line; see network.py's ControlClient).  The modes are listed in FAULT_MODES.
"""

import argparse
import asyncio
import contextlib
import email.utils
import json
import os
import signal
import ssl
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from station_network import asf_live, authority, playlists, radio_streams  # noqa: E402
from station_network.stations import Stations, url_port  # noqa: E402

# mode -> what it hits: "host" (the address's host:port or name), "address" (the entry's own address),
# "stream" (the streams the entry leads to).
FAULT_MODES = {
    "unresolvable": "host",
    "refused": "host",
    "blackhole": "address",
    "stall-after-headers": "address",
    "drop-after": "stream",
    "drip": "address",
    "http-404": "address",
    "http-500": "address",
    "html": "address",
    "garbage": "address",
    "truncated-asx": "address",
    "huge-asx": "address",
    "self-ref": "address",
    "mutual-ref": "address",
    "file-ref": "address",
    "local-ref": "address",
    "dead-first-ref": "address",
    "redirect-loop": "address",
    "relay-ref": "address",
    "redirect-lan": "address",
    "stream-redirect-relay": "address",
    "mms-close": "stream",
    "flood": "stream",
    "flood-128k": "stream",
    "stall-after": "stream",
    "trickle-after": "stream",
    "quadratic-asx": "address",
    "quadratic-asx-quotes": "address",
    "many-refs": "address",
    "many-relative-refs": "address",
    "long-title": "address",
    "m3u": "address",
    "m3u-ext": "address",
    "pls": "address",
    "m3u-as-text": "address",
    "m3u-ext-as-octet": "address",
    "pls-as-text": "address",
    "m3u-srt": "address",
    "relative-ref": "address",
    "dotdot-ref": "address",
    "gbk-title": "address",
    "latin1-title": "address",
    "charset-title": "address",
    "nul-tail": "address",
    "http-mms-ref": "address",
    "ends-before-sound": "address",
    "gzip-m3u": "address",
    "gzip-huge-asx": "address",
    "gzip-large-asx": "address",
    "m3u-one-letter": "address",
    "pls-one-letter": "address",
    "asx-bare-refs": "address",
    "log-injection": "address",
    "utf8-cut-char": "address",
    "gbk-cut-char": "address",
    "gbk-euro": "address",
    "tls-untrusted": "address",
    "sdp": "address",
    "ffconcat": "address",
    "hls-master": "address",
    "dash": "address",
    "icy-titles": "address",
    "icy-markup-title": "address",
    "long-title-tag": "address",
    "https-ref": "address",
}
# Faults whose address leads to an MP3 radio stream of the entry's own (radio_streams.py).
RADIO_MODES = ("icy-titles", "icy-markup-title", "long-title-tag")
# Modes that take a number of seconds (`mode:SECONDS`), and the least each accepts.
SECONDS_MODES = {"drop-after": 0.0, "flood-128k": 1.0, "stall-after": 0.0, "trickle-after": 0.0}
MAX_RECORDED_SECONDS = 36000  # flood-128k: ten hours is about 600 MB in the run folder
TRICKLE_INTERVAL = 3.0
FLOOD_WRITE_SIZE = 256 * 1024  # a flood hands the socket this much at a time

TLS_PORT = 443  # where `tls-untrusted` redirects to, on the address's own host
# Where `https-ref` leads, on the address's own host: TLS with a certificate of the network's own authority,
# which the system trusts inside the namespace (authority.py); listening from the start.
TRUSTED_TLS_PORT = 4443

REQUEST_TIMEOUT = 30.0  # a client that connects and sends no request for this long is let go
REQUEST_LOG_LIMIT = 5000
MMS_SERVER = "Cougar/9.01.01.3814"


class FaultError(ValueError):
    pass


class Fault:
    def __init__(self, text):
        mode, _, arg = text.partition(":")
        if mode not in FAULT_MODES:
            raise FaultError(f"unknown fault mode {mode!r} (known: {', '.join(FAULT_MODES)})")
        self.text = text
        self.mode = mode
        self.seconds = None
        if mode in SECONDS_MODES:
            try:
                self.seconds = float(arg)
            except ValueError:
                raise FaultError(f"{mode} needs seconds, e.g. {mode}:5") from None
            least = SECONDS_MODES[mode]
            if not least <= self.seconds or (mode == "flood-128k" and self.seconds > MAX_RECORDED_SECONDS):
                raise FaultError(f"{mode} needs a number of seconds from {least:g}"
                                 + (f" to {MAX_RECORDED_SECONDS}" if mode == "flood-128k" else ""))
        elif arg:
            raise FaultError(f"fault {mode} takes no argument")
        self.timer = None  # drop-after: armed when the stream first plays
        self.dropped = False


class Request:
    def __init__(self, method, target, version, headers):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers  # list of (lower-case name, value)
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path or "/"
        self.query = parts.query

    def header(self, name):
        for k, v in self.headers:
            if k == name:
                return v
        return ""

    def all(self, name):
        return [v for k, v in self.headers if k == name]


class Route:
    """What answers at one path of one host: `role` is playlist, playlist2, page, mmsh, asf, loop, mutual,
    ends (an ASF header and then the end of the stream) or tls (the playlist again, over TLS)."""

    def __init__(self, station, role, query=None, target=None):
        self.station = station
        self.entry = station.entry
        self.role = role
        self.query = query  # None: any query; ("exact", text); ("q", value) for the playlist script
        self.target = target

    @property
    def is_address(self):
        """True where this route serves the entry's own address (where address-level faults apply)."""
        st = self.station
        if self.role in ("playlist", "page"):
            return True
        return self.role in ("mmsh", "asf") and self.target is not None and self.target.url == st.address

    def matches(self, query):
        if self.query is None:
            return True
        kind, value = self.query
        if kind == "exact":
            return query == value
        return urllib.parse.parse_qs(query).get("q", [None])[0] == value


class Listener:
    """A host's HTTP port (HTTPS with `ssl`, an SSLContext); can be closed (nothing listens: connections are
    refused) and opened again."""

    def __init__(self, host, port, ips, handler, ssl=None):
        self.host = host
        self.port = port
        self.ips = ips
        self.handler = handler
        self.ssl = ssl
        self.servers = []
        self.bound = []  # the addresses actually listened on

    @property
    def is_open(self):
        return bool(self.servers)

    async def open(self):
        self.bound = []
        for ip in self.ips:
            try:
                server = await asyncio.start_server(
                    lambda r, w: self.handler(self, r, w),
                    host=ip, port=self.port, reuse_address=True, backlog=256, ssl=self.ssl,
                )  # fmt: skip
            except OSError as e:
                if ":" in ip and len(self.ips) > 1:  # a machine without IPv6: the relay keeps 127.0.0.1
                    print(f"servers: cannot listen on [{ip}]:{self.port}: {e}", file=sys.stderr)
                    continue
                raise
            self.servers.append(server)
            self.bound.append(ip)

    def close(self):
        for server in self.servers:
            server.close()
        self.servers = []


class Conn:
    def __init__(self, listener, reader, writer):
        self.listener = listener
        self.reader = reader
        self.writer = writer
        self.task = asyncio.current_task()
        self.stream_entry = None  # set while this connection carries a station's stream


def make_bait_file(run_dir):
    """The local file the `file-ref` and `local-ref` playlists name: a client that obeys them
    opens it, and a test watching it (inotify) sees that. It starts like an ASF file."""
    folder = os.path.join(run_dir, "local-files")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "radio.asf")
    with open(path, "wb") as bait:
        bait.write(bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c") + bytes(4096))
    return path


class Network:
    def __init__(self, stations, run_dir, hosts_file, faults):
        self.stations = stations
        self.run_dir = run_dir
        self.hosts_file = hosts_file
        self.faults = {}
        self.routes = {}  # (host, port, path) -> [Route]
        self.listeners = []
        self.sources = {}  # entry -> LiveSource
        self.recordings = {}  # (entry, seconds) -> task making the flood-128k stream (a RecordedStream)
        self.radios = {}  # (entry, mode) -> task making that radio fault's MP3 stream (its bytes)
        self.large_gzips = {}  # entry -> task making its gzip-large-asx body
        self.tls = None  # the SSLContext of the TLS listeners, made when a TLS fault first needs it
        self.trusted_tls = None  # the SSLContext of the listeners the network's authority vouches for
        self.conns = set()
        self.requests = []
        self.started = time.monotonic()
        self._hosts_missing = None
        self._stop = asyncio.Event()
        self._build_routes()
        self.bait = make_bait_file(run_dir)
        for entry, text in faults.items():
            self._check_fault(entry, text)
            self.faults[entry] = Fault(text)

    # Table of routes, from stations.json.

    def _add(self, url, route):
        parts = urllib.parse.urlsplit(url)
        key = (parts.hostname, url_port(url), parts.path or "/")
        self.routes.setdefault(key, []).append(route)

    def _build_routes(self):
        for st in self.stations:
            if st.kind == "asx":
                query = ("q", urllib.parse.parse_qs(st.query)["q"][0]) if st.query else None
                self._add(st.address, Route(st, "playlist", query=query))
                if st.playlist.get("entryref"):
                    self._add(st.playlist["entryref"], Route(st, "playlist2"))
            elif st.kind == "page":
                self._add(st.address, Route(st, "page", query=("exact", st.query) if st.query else None))
            for target in st.targets:
                role = "mmsh" if target.transport == "mmsh" else "asf"
                self._add(target.url, Route(st, role, target=target))
            # Companions for the loop faults, on the address's own host.
            base = f"http://{st.host}:{st.port}"
            self._add(f"{base}/loop/e{st.entry}", Route(st, "loop"))
            self._add(f"{base}/mutual/e{st.entry}.asx", Route(st, "mutual"))
            self._add(f"{base}/inward/e{st.entry}.asf", Route(st, "inward"))
            if st.targets:
                # Where the relative-ref and dotdot-ref playlists lead (resolved against the address), and
                # the stream that ends before its first packet (ends-before-sound).
                address = playlists.http_form_of_mms(st.address)
                for ref in (playlists.absolute_path_ref(st.entry), playlists.dotdot_ref(st.entry)):
                    self._add(urllib.parse.urljoin(address, ref), Route(st, "asf"))
                self._add(base + playlists.ENDS_PATH.format(entry=st.entry), Route(st, "ends"))
                # Where `tls-untrusted` redirects to: no listener until that fault is first set.
                self._add(self.tls_url(st), Route(st, "tls"))
                # The description an ffconcat list names, beside the address; the radio faults' streams;
                # the https-ref fault's stream, where the network's authority vouches for the host.
                self._add(urllib.parse.urljoin(address, playlists.sdp_name(st.entry)), Route(st, "sdp"))
                self._add(self.radio_ref(st), Route(st, "radio"))
                if authority.ENV in os.environ:
                    self._add(self.https_ref(st), Route(st, "asf"))

    @staticmethod
    def tls_url(st):
        return f"https://{st.host}:{TLS_PORT}/tls/e{st.entry}.asx"

    @staticmethod
    def radio_ref(station):
        """Where the radio faults' playlists lead: an MP3 stream, named as such."""
        return f"http://{station.host}:{station.port}/radio/e{station.entry}.mp3"

    @staticmethod
    def https_ref(station):
        return f"https://{station.host}:{TRUSTED_TLS_PORT}/secure/e{station.entry}.asf"

    def lookup(self, listener, req):
        for route in self.routes.get((listener.host, listener.port, req.path), []):
            if route.matches(req.query):
                return route
        return None

    # Faults.

    def _check_fault(self, entry, text):
        if entry not in self.stations.by_entry:
            raise FaultError(f"no entry {entry}")
        fault = Fault(text)
        st = self.stations[entry]
        if fault.mode in ("mms-close", "http-mms-ref") and not any(t.transport == "mmsh" for t in st.targets):
            raise FaultError(f"{fault.mode} needs an entry with an mms stream; entry {entry} has none")
        if fault.mode == "https-ref" and authority.ENV not in os.environ:
            raise FaultError("https-ref needs the network's own authority (openssl and /etc/ssl/certs)")
        leads_to_stream = ("relative-ref", "dotdot-ref", "ends-before-sound", "tls-untrusted", "https-ref")
        leads_to_stream += RADIO_MODES
        needs_stream = FAULT_MODES[fault.mode] == "stream" or fault.mode in leads_to_stream
        if needs_stream and not st.targets:
            raise FaultError(f"{fault.mode} needs an entry with a stream; entry {entry} is a web page")
        return fault

    async def set_fault(self, entry, text):
        fault = self._check_fault(entry, text)
        if fault.mode == "flood-128k":
            try:
                await self.recording(entry, fault.seconds)  # made before the answer: no client waits for it
            except (RuntimeError, OSError) as e:
                raise FaultError(f"flood-128k: cannot make the stream: {e}") from None
        if fault.mode in RADIO_MODES:
            try:
                await self.radio(entry, fault.mode)
            except (RuntimeError, OSError) as e:
                raise FaultError(f"{fault.mode}: cannot make the stream: {e}") from None
        if fault.mode == "gzip-large-asx":
            await self.large_gzip(entry)  # likewise
        if fault.mode == "tls-untrusted":
            try:
                await self.open_tls(self.stations[entry].host)
            except (RuntimeError, OSError) as e:
                raise FaultError(f"tls-untrusted: cannot listen over TLS: {e}") from None
        self._disarm(self.faults.get(entry))
        self.faults[entry] = fault
        if fault.mode == "drop-after" and any(c.stream_entry == entry for c in self.conns):
            self._arm(entry, fault)
        await self.reconcile()

    async def clear_fault(self, entry):
        self._disarm(self.faults.pop(entry, None))
        await self.reconcile()

    async def clear_faults(self):
        for fault in self.faults.values():
            self._disarm(fault)
        self.faults.clear()
        await self.reconcile()

    def _arm(self, entry, fault):
        if fault.timer is None and not fault.dropped:
            fault.timer = asyncio.get_running_loop().call_later(
                fault.seconds, lambda: asyncio.ensure_future(self._drop(entry, fault))
            )

    def _disarm(self, fault):
        if fault and fault.timer:
            fault.timer.cancel()
            fault.timer = None

    async def _drop(self, entry, fault):
        if self.faults.get(entry) is not fault:
            return
        fault.dropped = True
        fault.timer = None
        self.log("fault", entry=entry, event=f"drop-after: dropping streams of entry {entry}")
        for conn in list(self.conns):
            if conn.stream_entry == entry:
                conn.writer.transport.abort()
                conn.task.cancel()
        await self.reconcile()

    async def recording(self, entry, seconds):
        """The entry's tone at 128 kbit/s for `seconds`, encoded once (not in real time) into the run folder
        and kept there for every later client and fault of the same length."""
        key = (entry, seconds)
        task = self.recordings.get(key)
        if task is None or (task.done() and (task.cancelled() or task.exception())):
            task = asyncio.ensure_future(self._record(entry, seconds))
            self.recordings[key] = task
        return await asyncio.shield(task)

    async def radio(self, entry, mode):
        """The MP3 stream a radio fault's address sends (its bytes), made once per entry and mode."""
        key = (entry, mode)
        task = self.radios.get(key)
        if task is None or (task.done() and (task.cancelled() or task.exception())):
            task = asyncio.ensure_future(self._make_radio(entry, mode))
            self.radios[key] = task
        return await asyncio.shield(task)

    async def _make_radio(self, entry, mode):
        st = self.stations[entry]
        path = os.path.join(self.run_dir, f"radio-e{entry}-{mode}.mp3")
        if mode == "icy-titles":
            plan = self.stations.stream_titles["icy-titles"]
            songs = [(st.tone_hz, plan["song_seconds"])]
            songs += [(self.stations[s["tone_entry"]].tone_hz, plan["song_seconds"]) for s in plan["songs"]]
            return await radio_streams.encode(path, songs)
        tag = playlists.tag_title(radio_streams.ID3_TITLE_LENGTH) if mode == "long-title-tag" else None
        return await radio_streams.encode(path, [(st.tone_hz, radio_streams.STREAM_SECONDS)], tag)

    def _radio_titles(self, st, mode):
        """[(second of the sound, title bytes)] a radio fault's stream names in band."""
        if mode == "icy-markup-title":
            return [(0, playlists.markup_title(self.bait))]
        if mode == "icy-titles":
            plan = self.stations.stream_titles["icy-titles"]
            seconds = plan["song_seconds"]
            return [(seconds * (i + 1), s["title"].encode()) for i, s in enumerate(plan["songs"])]
        return []

    async def _serve_radio(self, conn, req, st, mode):
        data = await self.radio(st.entry, mode)
        icy = req.header("icy-metadata").strip() == "1"
        extra = [("icy-name", f"Station {st.entry}")]
        if icy:
            extra.append(("icy-metaint", str(radio_streams.ICY_INTERVAL)))
        titles = self._radio_titles(st, mode)
        if icy and titles:
            self.log("fault", entry=st.entry, event=f"{mode}: an ICY stream of entry {st.entry} starts")
        reply = Reply(200, "audio/mpeg", stream=radio_streams.paced(data, titles, icy), extra=extra,
                      server="Icecast 2.4.4")  # fmt: skip
        await self._deliver(conn, req, reply)

    async def _record(self, entry, seconds):
        st = self.stations[entry]
        stem = os.path.join(self.run_dir, f"high-rate-e{entry}-{seconds:g}s")
        started = time.monotonic()
        argv = asf_live.high_rate_encoder_argv(st.tone_hz, seconds, f"Station {entry}")
        with open(stem + ".raw", "wb") as raw, open(stem + ".log", "ab") as log:
            proc = await asyncio.create_subprocess_exec(
                *argv, stdin=asyncio.subprocess.DEVNULL, stdout=raw, stderr=log, preexec_fn=asf_live.die_with_parent
            )
            try:
                rc = await proc.wait()
            except asyncio.CancelledError:
                proc.kill()
                raise
        if rc != 0:
            raise RuntimeError(f"the encoder exited with status {rc} (see {stem}.log)")
        rec = await asyncio.to_thread(asf_live.record_stream, stem + ".raw", stem + ".asf")
        took = time.monotonic() - started
        self.log("fault", entry=entry, event=f"flood-128k: {seconds:g} s made, {rec.size} bytes, in {took:.1f} s")
        return rec

    async def large_gzip(self, entry):
        """The entry's gzip-large-asx body, made once (in a thread: it takes a few tenths of a second)."""
        task = self.large_gzips.get(entry)
        if task is None:
            alive = playlists.first_target(self.stations[entry])
            task = self.large_gzips[entry] = asyncio.ensure_future(
                asyncio.to_thread(playlists.large_gzipped_asx, alive)
            )
        return await asyncio.shield(task)

    async def open_tls(self, host):
        """Listens over TLS on the host's TLS_PORT, with a certificate for every station host that signs itself
        (no client trusts it), made by Debian's openssl into the run folder the first time."""
        if self.tls is None:
            cert, key = os.path.join(self.run_dir, "tls-cert.pem"), os.path.join(self.run_dir, "tls-key.pem")
            names = ",".join(f"DNS:{h}" for h in sorted({st.host for st in self.stations}))
            argv = ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=Station network", "-addext", f"subjectAltName={names}",
                    "-keyout", key, "-out", cert]  # fmt: skip
            proc = await asyncio.create_subprocess_exec(
                *argv, stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.DEVNULL,
                stderr=asyncio.subprocess.PIPE,
            )  # fmt: skip
            _out, err = await proc.communicate()
            if proc.returncode != 0:
                raise RuntimeError(f"openssl exited with status {proc.returncode}: {err.decode(errors='replace')}")
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            self.tls = context
        if not any(l.host == host and l.port == TLS_PORT for l in self.listeners):
            listener = Listener(host, TLS_PORT, self.stations.ip_of_host(host), self.handle, ssl=self.tls)
            await listener.open()
            self.listeners.append(listener)

    def closed_hostports(self):
        closed = set()
        for entry, fault in self.faults.items():
            st = self.stations[entry]
            if fault.mode == "refused":
                closed.add((st.host, st.port))
            elif fault.mode == "drop-after" and fault.dropped:
                closed |= {(t.host, url_port(t.url)) for t in st.targets}
        return closed

    def missing_hosts(self):
        return {self.stations[e].host for e, f in self.faults.items() if f.mode == "unresolvable"}

    async def reconcile(self):
        """Makes the listeners and the hosts file agree with the faults in force."""
        closed = self.closed_hostports()
        for lst in self.listeners:
            want_open = (lst.host, lst.port) not in closed
            if want_open and not lst.is_open:
                await lst.open()
            elif not want_open and lst.is_open:
                lst.close()
        missing = self.missing_hosts()
        if missing != self._hosts_missing and self.hosts_file:
            text = self.stations.hosts_file_text(missing)
            with open(self.hosts_file, "r+", encoding="utf-8") as f:  # in place: it is bind-mounted
                f.write(text)
                f.truncate()
            self._hosts_missing = missing

    # Start and stop.

    async def start(self):
        hostports = {}
        for host, port, _path in self.routes:
            if port != TLS_PORT:  # opened by the first TLS fault on the host
                hostports.setdefault((host, port), None)
        if authority.ENV in os.environ:
            folder = os.environ[authority.ENV]
            self.trusted_tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            certificate, key = os.path.join(folder, "stations.pem"), os.path.join(folder, "stations.key")
            self.trusted_tls.load_cert_chain(certificate, key)
        for host, port in sorted(hostports, key=str):
            tls = self.trusted_tls if port == TRUSTED_TLS_PORT else None
            self.listeners.append(Listener(host, port, self.stations.ip_of_host(host), self.handle, ssl=tls))
        for st in self.stations:
            if not st.targets:
                continue
            make = asf_live.video_encoder_argv if any(t.video for t in st.targets) else asf_live.audio_encoder_argv
            argv = make(st.tone_hz, f"Station {st.entry}")
            source = asf_live.LiveSource(f"e{st.entry}", argv, os.path.join(self.run_dir, f"encoder-e{st.entry}.log"))
            self.sources[st.entry] = source
            await source.start()
        await self.reconcile()

    async def stop(self):
        for task in [*self.recordings.values(), *self.radios.values()]:
            task.cancel()
        for lst in self.listeners:
            lst.close()
        for conn in list(self.conns):
            conn.task.cancel()
        await asyncio.gather(*(s.stop() for s in self.sources.values()), return_exceptions=True)
        for conn in list(self.conns):
            conn.writer.transport.abort()

    # Requests.

    def log(self, kind, **fields):
        fields["t"] = time.monotonic()
        fields["kind"] = kind
        self.requests.append(fields)
        if len(self.requests) > REQUEST_LOG_LIMIT:
            del self.requests[: len(self.requests) - REQUEST_LOG_LIMIT]

    async def handle(self, listener, reader, writer):
        conn = Conn(listener, reader, writer)
        self.conns.add(conn)
        try:
            req = await self._read_request(reader)
            if req is None:
                return
            route = self.lookup(listener, req)
            fault = self.faults.get(route.entry) if route else None
            self.log(
                "request",
                host=listener.host,
                port=listener.port,
                method=req.method,
                target=req.target,
                user_agent=req.header("user-agent"),
                pragma=", ".join(req.all("pragma")),
                entry=route.entry if route else None,
                role=route.role if route else None,
                fault=fault.text if fault else None,
            )
            await self._serve(conn, req, route, fault)
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, TimeoutError):
            pass
        except asyncio.CancelledError:
            pass
        finally:
            self.conns.discard(conn)
            writer.close()

    async def _read_request(self, reader):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), REQUEST_TIMEOUT)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError):
            return None
        lines = head.decode("latin-1").split("\r\n")
        try:
            method, target, version = lines[0].split(" ", 2)
        except ValueError:
            return None
        headers = []
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers.append((k.strip().lower(), v.strip()))
        return Request(method, target, version, headers)

    async def _serve(self, conn, req, route, fault):
        if route is None:
            return await self._send(conn, req, 404, "text/html", playlists.error_page(404, "Not Found"))
        if req.method not in ("GET", "HEAD"):
            return await self._send(conn, req, 405, "text/html", playlists.error_page(405, "Method Not Allowed"))
        st = route.station
        mode = fault.mode if fault else None

        if route.role == "loop":
            return await self._send(conn, req, 302, "text/html", b"", extra=[("Location", st.address)])
        if route.role == "inward":
            # A stream that sends its player on to the listener's own machine: the relay.
            return await self._send(conn, req, 302, "text/html", b"", extra=[("Location", self._relay().address)])
        if route.role == "mutual":
            return await self._send(conn, req, 200, "video/x-ms-asf", playlists.mutual_ref(st.address))
        if route.role == "sdp":
            return await self._send(conn, req, 200, "application/sdp", playlists.sdp())
        if route.role == "radio":
            if mode not in RADIO_MODES:
                return await self._send(conn, req, 404, "text/html", playlists.error_page(404, "Not Found"))
            return await self._serve_radio(conn, req, st, mode)

        if mode and route.is_address and FAULT_MODES[mode] == "address":
            return await self._serve_fault(conn, req, route, mode)
        if mode == "mms-close" and route.role == "mmsh":
            conn.writer.transport.abort()
            return
        stream_fault = fault if mode and FAULT_MODES[mode] == "stream" else None
        reply = await self._reply(conn, req, route, stream_fault)
        await self._deliver(conn, req, reply)

    async def _serve_fault(self, conn, req, route, mode):
        st = route.station
        self_url = st.address
        host = st.host
        alive = playlists.first_target(st)
        ctype = st.playlist["content_type"] if st.playlist else "video/x-ms-asf"
        title = st.playlist["title"] if st.playlist else f"Station {st.entry}"
        titles = self.stations.fault_titles
        mms = [t.url for t in st.targets if t.transport == "mmsh"]
        ends = f"http://{host}:{st.port}" + playlists.ENDS_PATH.format(entry=st.entry)
        other_formats = {
            "m3u": ("audio/x-mpegurl", playlists.m3u(alive)),
            "m3u-ext": ("audio/x-mpegurl", playlists.m3u_ext(title, [alive])),
            "pls": ("audio/x-scpls", playlists.pls(title, alive)),
            "m3u-as-text": ("text/plain", playlists.m3u(alive)),
            "m3u-ext-as-octet": ("application/octet-stream", playlists.m3u_ext(title, [alive])),
            "pls-as-text": ("text/plain", playlists.pls(title, alive)),
            "m3u-srt": ("audio/x-mpegurl", playlists.m3u_srt()),
            "m3u-one-letter": ("audio/x-mpegurl", playlists.one_letter_m3u()),
            "pls-one-letter": ("audio/x-scpls", playlists.one_letter_pls()),
        }
        if mode in other_formats:
            return await self._send(conn, req, 200, *other_formats[mode])
        playlist_bodies = {
            "quadratic-asx": lambda: playlists.many_empty_attributes(alive),
            "quadratic-asx-quotes": lambda: playlists.unclosed_quotes(alive),
            "many-refs": playlists.many_refs,
            "many-relative-refs": lambda: playlists.many_relative_refs(host, st.port),
            "long-title": lambda: playlists.long_title(alive),
            "relative-ref": lambda: playlists.relative(title, playlists.absolute_path_ref(st.entry)),
            "dotdot-ref": lambda: playlists.relative(title, playlists.dotdot_ref(st.entry)),
            "gbk-title": lambda: playlists.gbk_title(titles, alive),
            "latin1-title": lambda: playlists.latin1_title(titles, alive),
            "nul-tail": lambda: playlists.nul_tail(titles, alive),
            "http-mms-ref": lambda: playlists.simple(title, [playlists.http_form_of_mms(mms[0])]),
            "ends-before-sound": lambda: playlists.simple(title, [ends, alive]),
            "asx-bare-refs": playlists.bare_refs_asx,
            "log-injection": lambda: playlists.log_injection(host, alive),
        }
        if mode in playlist_bodies:
            return await self._send(conn, req, 200, ctype, playlist_bodies[mode]())
        if mode == "utf8-cut-char":  # no Content-Length: the answer ends where the server stops
            return await self._send(conn, req, 200, ctype, playlists.utf8_cut_char(titles, alive), length=False)
        foreign = {
            "sdp": ("application/sdp", playlists.sdp),
            "ffconcat": ("application/octet-stream", lambda: playlists.ffconcat(st.entry)),
            "hls-master": ("application/vnd.apple.mpegurl", playlists.hls_master),
            "dash": ("application/dash+xml", lambda: playlists.dash_manifest(st.entry)),
            "https-ref": (ctype, lambda: playlists.simple(title, [self.https_ref(st)])),
        }
        if mode in foreign:
            foreign_type, body = foreign[mode]
            return await self._send(conn, req, 200, foreign_type, body())
        if mode in RADIO_MODES:
            return await self._send(conn, req, 200, ctype, playlists.simple(title, [self.radio_ref(st)]))
        if mode == "charset-title":
            body = playlists.charset_title(titles, alive)
            return await self._send(conn, req, 200, "video/x-ms-asf; charset=gbk", body)
        gbk_bodies = {
            "gbk-cut-char": lambda: playlists.gbk_cut_char(titles, alive),
            "gbk-euro": lambda: playlists.gbk_euro(titles, alive),
        }
        if mode in gbk_bodies:
            return await self._send(conn, req, 200, "video/x-ms-asf; charset=gbk", gbk_bodies[mode](), length=False)
        if mode in ("gzip-m3u", "gzip-huge-asx", "gzip-large-asx"):
            if mode == "gzip-m3u":
                ctype, body = "audio/x-mpegurl", playlists.gzipped(playlists.one_letter_m3u())
            elif mode == "gzip-huge-asx":
                body = playlists.gzipped(playlists.huge(alive))
            else:
                body = await self.large_gzip(st.entry)
            return await self._send(conn, req, 200, ctype, body, extra=[("Content-Encoding", "gzip")])
        if mode == "tls-untrusted":
            return await self._send(conn, req, 302, "text/html", b"", extra=[("Location", self.tls_url(st))])
        bodies = {
            "http-404": (404, "text/html", playlists.error_page(404, "Not Found")),
            "http-500": (500, "text/html", playlists.error_page(500, "Internal Server Error")),
            "html": (200, "text/html; charset=utf-8", playlists.HTML_INSTEAD),
            "garbage": (200, ctype, playlists.garbage(st.entry)),
            "self-ref": (200, ctype, playlists.self_ref(self_url)),
            "mutual-ref": (200, ctype, playlists.mutual_ref(f"http://{host}:{st.port}/mutual/e{st.entry}.asx")),
            "file-ref": (200, ctype, playlists.file_ref(self.bait)),
            "local-ref": (200, ctype, playlists.local_ref(host, self.bait)),
            "dead-first-ref": (200, ctype, playlists.dead_first_ref(host, alive)),
            "relay-ref": (200, ctype, playlists.relay_refs(self._relay().address)),
            "stream-redirect-relay": (200, ctype, playlists.simple(title, [f"mms://{host}:{st.port}/inward/e{st.entry}.asf"])),
            "huge-asx": (200, ctype, playlists.huge(alive)),
        }
        if mode in bodies:
            status, ctype, body = bodies[mode]
            return await self._send(conn, req, status, ctype, body)
        if mode == "truncated-asx":
            body = playlists.station_playlist(st) if st.playlist else playlists.simple("Radio", [alive])
            return await self._send(conn, req, 200, ctype, playlists.truncated(body))
        if mode == "redirect-loop":
            loc = f"http://{host}:{st.port}/loop/e{st.entry}"
            return await self._send(conn, req, 302, "text/html", b"", extra=[("Location", loc)])
        if mode == "redirect-lan":
            return await self._send(conn, req, 302, "text/html", b"", extra=[("Location", playlists.LAN_PLAYLIST)])
        if mode == "blackhole":
            return await self._wait_for_close(conn)
        reply = await self._reply(conn, req, route)
        if mode == "stall-after-headers":
            conn.writer.write(reply.head())
            await conn.writer.drain()
            return await self._wait_for_close(conn)
        if mode == "drip":
            return await self._drip(conn, req, reply)
        raise AssertionError(mode)

    def _relay(self):
        return next(s for s in self.stations if s.kind == "relay")

    async def _wait_for_close(self, conn):
        while await conn.reader.read(65536):
            pass

    async def _drip(self, conn, req, reply):
        async def pieces():
            yield reply.head()
            if req.method == "HEAD":
                return
            if reply.body is not None:
                yield reply.body
            if reply.stream is not None:
                async for data in reply.stream:
                    yield data

        async for data in pieces():
            for i in range(len(data)):
                conn.writer.write(data[i : i + 1])
                await conn.writer.drain()
                await asyncio.sleep(1.0)

    async def _send(self, conn, req, status, ctype, body, extra=(), length=True):
        server = self._server_name(conn.listener.host)
        reply = Reply(status, ctype, body=body, extra=extra, server=server, length=length)
        await self._deliver(conn, req, reply)

    def _server_name(self, host):
        if host == "hostf.example":
            return "Apache/2.2.15 (CentOS)"
        if host == "localhost":
            return "Relay/1.0"
        return "Microsoft-IIS/6.0"

    async def _deliver(self, conn, req, reply):
        w = conn.writer
        w.write(reply.head())
        if req.method == "HEAD":
            await w.drain()
            return
        if reply.body is not None:
            w.write(reply.body)
            await w.drain()
        if reply.stream is not None:
            async with contextlib.aclosing(reply.stream) as stream:
                async for data in stream:
                    w.write(data)
                    await w.drain()

    async def _reply(self, conn, req, route, fault=None):
        """The normal answer at this route (what a healthy server would send)."""
        st = route.station
        server = self._server_name(conn.listener.host)
        if route.role == "playlist":
            return Reply(200, st.playlist["content_type"], body=playlists.station_playlist(st), server=server)
        if route.role == "tls":
            body = playlists.simple(f"Station {st.entry}", [playlists.first_target(st)])
            return Reply(200, "video/x-ms-asf", body=body, server=server)
        if route.role == "playlist2":
            return Reply(200, "video/x-ms-asf", body=playlists.second_playlist(st), server=server)
        if route.role == "page":
            return Reply(200, "text/html; charset=utf-8", body=playlists.web_page(st.page["title"], st.host), server=server)
        source = self.sources[st.entry]
        if route.role == "ends":
            header = await self._header_of(source)
            return Reply(200, "video/x-ms-asf", body=header, server=server, length=False)
        if route.role == "asf":
            stream = self._stream(conn, req, source, st.entry, fault, mmsh=False)
            return Reply(200, "video/x-ms-asf", stream=stream, server=server)
        # MMS over HTTP.  Only a Windows Media client gets the stream; anyone else (a browser, a playlist
        # reader, an HTTP library) gets the [Reference] file naming the `?MSWMExt=.asf` form of the same
        # path, and asking that gets the same file again, as from a Windows Media server.
        if not req.header("user-agent").lower().startswith("nsplayer/"):
            http_url = f"http://{conn.listener.host}:{conn.listener.port}{req.path}"
            return Reply(200, "video/x-ms-asf", body=playlists.mms_reference(http_url), server=MMS_SERVER)
        pragma = ",".join(req.all("pragma")).lower().replace(" ", "")
        mms_headers = [
            ("Pragma", f"no-cache,client-id={id(conn) & 0x7FFFFFFF},features=\"broadcast\""),
            ("Cache-Control", "no-cache"),
            ("Supported", "com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.predstrm"),
        ]
        if "xplaystrm=1" not in pragma:
            # The describe request: the header chunk alone.
            if fault and fault.mode == "flood-128k":
                header = (await self.recording(st.entry, fault.seconds)).header
            else:
                header = await self._header_of(source)
            chunk = asf_live.mmsh_chunk(asf_live.CHUNK_HEADER, header, 0, 0x0C00)
            return Reply(200, "application/vnd.ms.wms-hdr.asfv1", body=chunk, extra=mms_headers, server=MMS_SERVER)
        return Reply(
            200,
            "application/x-mms-framed",
            stream=self._stream(conn, req, source, st.entry, fault, mmsh=True),
            extra=mms_headers,
            server=MMS_SERVER,
            length=False,
        )

    async def _header_of(self, source):
        await asyncio.wait_for(source.header_ready.wait(), 10)
        return source.header

    def _stream_started(self, conn, entry):
        conn.stream_entry = entry
        fault = self.faults.get(entry)
        if fault and fault.mode == "drop-after":
            self._arm(entry, fault)

    async def _stream(self, conn, req, source, entry, fault, mmsh):
        """A client's stream, plain ASF or MMS-over-HTTP chunks, as the entry's stream fault shapes it."""
        if req.method == "HEAD":
            return
        framer = asf_live.Framer(mmsh)
        mode = fault.mode if fault else None
        if mode == "flood":
            feed = self._flood(conn, source, entry, framer)
        elif mode == "flood-128k":
            feed = self._recorded(conn, entry, fault.seconds, framer)
        else:
            feed = self._live(conn, source, entry, framer)
        if mode in ("stall-after", "trickle-after"):
            feed = self._cut_after(conn, feed, entry, fault)
        async with contextlib.aclosing(feed):
            async for data in feed:
                yield data

    async def _live(self, conn, source, entry, framer):
        """The normal stream: the header, the last second at once, then the live packets."""
        sub, header, burst = await source.join()
        ended = False
        try:
            self._stream_started(conn, entry)
            yield framer.header(header)
            for packet in burst:
                yield framer.packet(packet)
            while (packet := await sub.next_packet()) is not None:
                yield framer.packet(packet)
            ended = True
        finally:
            sub.close()
            if framer.mmsh and (ended or self._stop.is_set()):
                conn.writer.write(asf_live.mmsh_end_chunk())

    async def _flood(self, conn, source, entry, framer):
        """The station's last few seconds over and over, with no pacing: as fast as the client reads."""
        sub, header, _burst = await source.join()
        sub.close()  # it repeats what the source holds; it takes no live packets
        loop = asf_live.LoopedPackets(source.recorded(), cut=not source.video_streams)
        self._stream_started(conn, entry)
        yield framer.header(header)
        rounds = 0
        while True:
            batch, size = [], 0
            while size < FLOOD_WRITE_SIZE:
                for packet in loop.offsets(rounds * loop.span):
                    data = framer.packet(packet)
                    batch.append(data)
                    size += len(data)
                rounds += 1
            yield b"".join(batch)

    async def _recorded(self, conn, entry, seconds, framer):
        """flood-128k: the recorded seconds as fast as the client reads them, then on at real time (the
        recording's first seconds again, their times moved on past its end)."""
        rec = await self.recording(entry, seconds)
        self._stream_started(conn, entry)
        yield framer.header(rec.header)
        for packets in rec.read_packets():  # from the page cache: quick enough to read in the event loop
            yield b"".join(framer.packet(p) for p in packets)
        loop = rec.loop
        times = loop.packet_times()
        shift = (rec.end_time - loop.first_time) & asf_live.TIME_MASK
        start = time.monotonic()
        rounds = 0
        while True:
            for at, packet in zip(times, loop.offsets(shift + rounds * loop.span)):
                delay = start + (rounds * loop.span + at) / 1000 - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
                yield framer.packet(packet)
            rounds += 1

    async def _cut_after(self, conn, feed, entry, fault):
        """stall-after and trickle-after: the stream as it is until SECONDS after it started, then nothing
        (stall) or one byte of what comes next every 3 s (trickle), on a connection left open."""
        deadline = None
        held = b""
        async with contextlib.aclosing(feed):
            async for data in feed:
                now = time.monotonic()
                if deadline is None:
                    deadline = now + fault.seconds
                elif now >= deadline:
                    held = data
                    break
                yield data
        self.log("fault", entry=entry, event=f"{fault.mode}: a stream of entry {entry} stops after {fault.seconds:g} s")
        if fault.mode == "trickle-after":
            for i in range(len(held)):
                yield held[i : i + 1]
                await asyncio.sleep(TRICKLE_INTERVAL)
        await self._wait_for_close(conn)

    # Control socket.

    async def control(self, reader, writer):
        try:
            while line := await reader.readline():
                try:
                    answer = await self._command(json.loads(line))
                except (FaultError, KeyError, TypeError, ValueError) as e:
                    answer = {"ok": False, "error": str(e)}
                writer.write(json.dumps(answer).encode() + b"\n")
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    async def _command(self, msg):
        cmd = msg["cmd"]
        if cmd == "ping":
            return {"ok": True}
        if cmd == "set_fault":
            await self.set_fault(int(msg["entry"]), str(msg["mode"]))
            return {"ok": True}
        if cmd == "clear_fault":
            await self.clear_fault(int(msg["entry"]))
            return {"ok": True}
        if cmd == "clear_faults":
            await self.clear_faults()
            return {"ok": True}
        if cmd == "status":
            return {"ok": True, **self.status()}
        if cmd == "requests":
            since = float(msg.get("since", 0))
            return {"ok": True, "requests": [r for r in self.requests if r["t"] >= since]}
        if cmd == "shutdown":
            self._stop.set()
            return {"ok": True}
        raise ValueError(f"unknown command {cmd!r}")

    def status(self):
        return {
            "faults": {str(e): f.text for e, f in self.faults.items()},
            "dropped": [e for e, f in self.faults.items() if f.dropped],
            "listeners": [
                {"host": l.host, "port": l.port, "ips": l.bound or l.ips, "open": l.is_open, "tls": bool(l.ssl)}
                for l in self.listeners
            ],
            "sources": {str(e): s.stats() for e, s in self.sources.items()},
            "recordings": {
                f"{e}:{s:g}": (t.result().size if t.done() and not t.cancelled() and not t.exception() else None)
                for (e, s), t in self.recordings.items()
            },
            "connections": len(self.conns),
            "uptime": time.monotonic() - self.started,
        }


class Reply:
    def __init__(self, status, ctype, body=None, stream=None, extra=(), server="", length=True):
        self.status = status
        self.ctype = ctype
        self.body = body
        self.stream = stream
        self.extra = list(extra)
        self.server = server
        self.length = length and body is not None and stream is None

    REASONS = {200: "OK", 302: "Found", 404: "Not Found", 405: "Method Not Allowed", 500: "Internal Server Error"}

    def head(self):
        lines = [
            f"HTTP/1.0 {self.status} {self.REASONS.get(self.status, 'Status')}",
            f"Date: {email.utils.formatdate(usegmt=True)}",
        ]
        if self.server:
            lines.append(f"Server: {self.server}")
        lines.append(f"Content-Type: {self.ctype}")
        if self.length:
            lines.append(f"Content-Length: {len(self.body)}")
        lines += [f"{k}: {v}" for k, v in self.extra]
        lines.append("Connection: close")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def parse_fault_args(items):
    faults = {}
    for item in items:
        entry, sep, mode = item.partition("=")
        if not sep or not entry.strip().isdigit():
            raise FaultError(f"--fault takes ENTRY=MODE, not {item!r}")
        faults[int(entry)] = mode.strip()
    return faults


async def amain(args):
    stations = Stations(args.stations)
    net = Network(stations, args.run_dir, args.hosts_file, parse_fault_args(args.fault))
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, net._stop.set)
    await net.start()
    if os.path.exists(args.control):
        os.unlink(args.control)
    control = await asyncio.start_unix_server(net.control, path=args.control)
    print("READY " + json.dumps({"listeners": len(net.listeners), "sources": len(net.sources)}), flush=True)
    await net._stop.wait()
    control.close()
    await net.stop()
    try:
        os.unlink(args.control)
    except FileNotFoundError:
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--stations", default=None)
    ap.add_argument("--run-dir", required=True, help="folder for the encoders' logs")
    ap.add_argument("--control", required=True, help="path of the control socket")
    ap.add_argument("--hosts-file", default=None, help="the namespace's hosts file, rewritten for `unresolvable`")
    ap.add_argument("--fault", action="append", default=[], metavar="ENTRY=MODE")
    args = ap.parse_args()
    try:
        asyncio.run(amain(args))
    except FaultError as e:
        print(f"servers: {e}", file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
