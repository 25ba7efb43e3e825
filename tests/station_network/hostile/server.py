#!/usr/bin/python3
"""The hostile server: runs inside a running station network, takes over the hosts of the stations in
places.TAKEN_OVER (the station servers close their listeners there: the `refused` fault), and answers every
request at those hosts and at its own address with the armed case's answers (cases.py). Its canaries listen
at the user's own side of the network and log every connection.

    server.py --control SOCKET [--run-dir DIR]

It prints READY and a JSON line of its listeners when it answers. The control socket speaks one JSON object
a line, as the station network's does:
  {"cmd": "arm", "seed": N}       -> the case's entry, address and shape; answers from now on come from it
  {"cmd": "events", "since": T}   -> what happened since T (time.monotonic()): answers sent, canary hits,
                                     requests a client sent over TLS, errors of this server
  {"cmd": "stats"}                -> answers sent, by family, variant and wire oddity
  {"cmd": "status"}               -> listeners (address, port, protocol, role), bait files
"""

import argparse
import asyncio
import collections
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import signal
import traceback

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from station_network.hostile import cases, http_wire, media_bodies, media_assets, places  # noqa: E402
from station_network.network import ControlClient  # noqa: E402
from station_network.stations import load  # noqa: E402

REQUEST_TIMEOUT = 30.0
CONNECTION_LIMIT = 60.0  # no connection is held longer than this
EVENT_LIMIT = 50000


def _client_of(agent):
    """Who a request's User-Agent says sent it, in words."""
    if not agent:
        return "a client that named itself not (or spoke no HTTP)"
    client = cases.Request("http", "", 80, "/", agent, "").client
    return {"reader": f"the playlist reader ({agent[:40]})", "engine": f"the media engine ({agent[:40]})",
            "mms": f"the media engine's MMS client ({agent[:40]})"}[client]  # fmt: skip


class Hostile:
    def __init__(self, stations, run_dir):
        self.stations = stations
        self.run_dir = run_dir
        self.bait = places.make_bait(os.path.join(run_dir, "bait"))
        self.assets = media_assets.Assets(os.path.join(run_dir, "assets"))
        self.case = None
        self.events = collections.deque(maxlen=EVENT_LIMIT)
        self.stats = {"family": collections.Counter(), "variant": collections.Counter(),
                      "wire": collections.Counter(), "listener": collections.Counter()}  # fmt: skip
        self.listeners = []  # {"ip", "port", "protocol", "role"}
        self.servers = []
        self.tls = self._tls_context()

    def _tls_context(self):
        """A certificate for the server's own name and address that nobody trusts; None without openssl."""
        if not shutil.which("openssl"):
            return None
        key, cert = os.path.join(self.run_dir, "key.pem"), os.path.join(self.run_dir, "cert.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
             "-subj", f"/CN={places.OWN_HOST}", "-addext", f"subjectAltName=DNS:{places.OWN_HOST},IP:{places.OWN_IP}"],
            check=True, capture_output=True)  # fmt: skip
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        return context

    def log(self, kind, **fields):
        fields.update(t=time.monotonic(), kind=kind, case=self.case.seed if self.case else None)
        self.events.append(fields)

    # Listening.

    async def listen(self, ip, port, protocol, role, handler, tls=None):
        family = socket.AF_INET6 if ":" in ip else socket.AF_INET
        server = await asyncio.start_server(
            lambda r, w: self._guarded(handler, r, w, protocol, role, ip, port),
            host=ip, port=port, family=family, reuse_address=True, ssl=tls, backlog=256,
            ssl_handshake_timeout=10 if tls else None)  # fmt: skip
        self.servers.append(server)
        self.listeners.append({"ip": ip, "port": port, "protocol": protocol, "role": role})

    async def start(self, station_control):
        places.add_addresses()
        for entry in places.TAKEN_OVER:
            station_control.set_fault(entry, "refused")
        hosts = {}
        for entry in places.TAKEN_OVER:
            st = self.stations[entry]
            hosts[st.host] = self.stations.port_of_host(st.host)
        for host, port in sorted(hosts.items()):
            for ip in self.stations.ip_of_host(host):
                # On the machine's own loopback address only the relay's port is the station's: its
                # other ports are the user's, where the canaries listen.
                await self._serve_all(ip, port, other_protocols=host != "localhost")
        await self._serve_all(places.OWN_IP, places.OWN_HTTP_PORTS[0], places.OWN_HTTP_PORTS[1:])
        for cls, ip, ports in places.CANARIES:
            for port in ports:
                await self.listen(ip, port, "tcp", "canary:" + cls, self.canary)
        http_wire.start_making_bombs()

    async def _serve_all(self, ip, http_port, more_http=(), other_protocols=True):
        """HTTP, and RTSP and MMS over TCP on their own ports, as a Windows Media server answers."""
        for port in (http_port, *more_http):
            await self.listen(ip, port, "http", "hostile", self.http)
        if not other_protocols:
            return
        if self.tls and ip == places.OWN_IP:
            await self.listen(ip, places.TLS_PORT, "tls", "hostile", self.http, tls=self.tls)
        await self.listen(ip, places.RTSP_PORT, "rtsp", "hostile", self.rtsp)
        await self.listen(ip, places.MMST_PORT, "mmst", "hostile", self.mmst)

    async def _guarded(self, handler, reader, writer, protocol, role, ip, port):
        try:
            await asyncio.wait_for(handler(reader, writer, protocol, ip, port, role), CONNECTION_LIMIT)
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, TimeoutError,
                asyncio.TimeoutError, ssl.SSLError):  # fmt: skip
            pass
        except Exception:  # a fault of this server, told to the driver, never a silent gap
            self.log("error", what=traceback.format_exc(limit=8))
        finally:
            writer.close()

    # Protocols.

    async def canary(self, reader, writer, protocol, ip, port, role):
        peer = writer.get_extra_info("peername")
        head = b""
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 2)
        except asyncio.IncompleteReadError as e:
            head = e.partial
        except (asyncio.LimitOverrunError, asyncio.TimeoutError, TimeoutError, ConnectionError):
            pass
        first, _, rest = head.partition(b"\r\n")
        agents = [line[11:].strip() for line in rest.split(b"\r\n") if line.lower().startswith(b"user-agent:")]
        agent = agents[0] if agents else b""
        self.log("canary", address_class=role.split(":", 1)[1], ip=ip, port=port, peer=str(peer[:2]),
                 request=first[:80].decode("latin-1"), client=_client_of(agent.decode("latin-1")))  # fmt: skip
        writer.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")

    async def _read_head(self, reader, partial=None):
        """A request's head, or None; what came of one that never ended goes into `partial`."""
        try:
            return await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), REQUEST_TIMEOUT)
        except asyncio.IncompleteReadError as e:
            if partial is not None and e.partial:
                partial.append(e.partial)
            return None
        except asyncio.LimitOverrunError:
            if partial is not None:
                partial.append(b"(a head over the reader's limit)")
            return None
        except (asyncio.TimeoutError, TimeoutError):
            return None

    @staticmethod
    def _parse(head):
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers.setdefault(name.strip().lower(), []).append(value.strip())
        return parts, headers

    async def http(self, reader, writer, protocol, ip, port, role):
        partial = []
        head = await self._read_head(reader, partial)
        if protocol == "tls" and (head or partial):
            # The certificate is one nobody trusts, so a client that sends anything over the
            # connection trusted it. Completing the handshake alone is no sign: FFmpeg over GnuTLS
            # checks the certificate after the handshake, and hangs up.
            sent = head or partial[0]
            self.log("tls-request", ip=ip, port=port,
                     request=sent.split(b"\r\n", 1)[0][:200].decode("latin-1"))
        if head is None or self.case is None:
            return
        parts, headers = self._parse(head)
        if len(parts) < 3:
            return
        host = headers.get("host", [ip if ":" not in ip else f"[{ip}]"])[0]
        request = cases.Request(protocol, host, port, parts[1], headers.get("user-agent", [""])[0],
                                ",".join(headers.get("pragma", [])))  # fmt: skip
        case = self.case
        wire, family, variant = await asyncio.to_thread(case.answer, request, self.assets)
        self._count(protocol, family, variant, wire.labels)
        self.log("answer", listener=protocol, ip=ip, port=port, host=host, target=parts[1][:300], method=parts[0],
                 client=request.client, family=family, variant=variant, wire=wire.labels)  # fmt: skip
        await self._send(reader, writer, wire)

    def _count(self, listener, family, variant, labels):
        self.stats["listener"][listener] += 1
        self.stats["family"][family] += 1
        self.stats["variant"][variant] += 1
        for label in labels:
            self.stats["wire"][label] += 1

    async def _send(self, reader, writer, wire):
        for data, pause in wire.parts:
            if data:
                writer.write(data)
                await writer.drain()
            if pause:
                await asyncio.sleep(pause)
        if wire.end == "reset":
            sock = writer.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.transport.abort()
        elif wire.end == "stall":
            await asyncio.wait_for(self._until_closed(reader), http_wire.STALL_SECONDS)

    @staticmethod
    async def _until_closed(reader):
        while await reader.read(65536):
            pass

    async def rtsp(self, reader, writer, protocol, ip, port, role):
        """An RTSP server that describes sessions of its own choosing: transports, addresses and ports."""
        while self.case is not None:
            head = await self._read_head(reader)
            if head is None:
                return
            parts, headers = self._parse(head)
            length = headers.get("content-length", ["0"])[0]
            if length.isdigit() and int(length) < 65536:
                await reader.readexactly(int(length))
            method, url = (parts + ["", ""])[:2]
            cseq = headers.get("cseq", ["0"])[0]
            case = self.case
            rng = case.rng_for("rtsp", method, url)
            request = cases.Request("http", places.OWN_HOST, 80, "/h1/rtsp", "", "")
            ref, title = case.ref_maker(rng, request, 1), case.title_maker(rng)
            answer, body, end = self._rtsp_answer(rng, method, url, cseq, headers, ref, title)
            self._count("rtsp", "rtsp", f"rtsp-{method.lower()}-{end}", [])
            self.log("answer", listener="rtsp", ip=ip, port=port, target=url[:300], method=method, client="engine",
                     family="rtsp", variant=end, wire=[])  # fmt: skip
            writer.write(answer + body)
            await writer.drain()
            if end in ("close", "garbage"):
                return
            if end == "stall":
                await asyncio.wait_for(self._until_closed(reader), http_wire.STALL_SECONDS)
                return
            if end == "interleaved":
                for i in range(200):
                    writer.write(b"$\x00" + struct.pack(">H", 12 + 400) + rng.randbytes(412))
                    await writer.drain()
                    await asyncio.sleep(0.05)

    def _rtsp_answer(self, rng, method, url, cseq, headers, ref, title):
        roll = rng.random()
        if roll < 0.05:
            return b"", b"", "close"
        if roll < 0.08:
            return rng.randbytes(4096), b"", "garbage"
        if roll < 0.1:
            return b"", b"", "stall"
        lines = ["RTSP/1.0 200 OK", f"CSeq: {cseq}", "Server: WMServer/9.1.1.3814"]
        body, end = b"", "ok"
        if method == "OPTIONS":
            lines.append("Public: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER")
        elif method == "DESCRIBE":
            if rng.random() < 0.15:
                lines[0] = f"RTSP/1.0 {rng.choice([301, 302])} Moved"
                lines.append(f"Location: {ref()}")
            else:
                conn = rng.choice(["127.0.0.1", "0.0.0.0", "10.66.0.1", "239.1.2.3/16", places.OWN_IP])
                body = media_bodies.sdp(rng, ref, title, conn).encode("utf-8", "surrogatepass")
                lines += ["Content-Type: application/sdp", f"Content-Base: {rng.choice([url, ref()])}",
                          f"Content-Length: {len(body)}"]  # fmt: skip
                end = "describe"
        elif method == "SETUP":
            asked = headers.get("transport", [""])[0]
            transport = rng.choice([
                asked + f";server_port={rng.choice([5006, 0, 65535])}-{rng.choice([5007, 1])}",
                asked + ";source=10.66.0.1;server_port=5006-5007",
                "RTP/AVP;multicast;destination=239.1.2.3;port=5004-5005;ttl=16",
                "RTP/AVP/TCP;unicast;interleaved=0-1",
                "RTP/AVP;unicast;client_port=5004-5005;destination=127.0.0.1",
            ])  # fmt: skip
            lines += [f"Transport: {transport}", f"Session: {rng.getrandbits(32)};timeout={rng.choice([60, 0, 99999])}"]
            end = "setup"
        elif method == "PLAY":
            lines += [f"Session: {headers.get('session', ['1'])[0]}", f"RTP-Info: url={url};seq=0;rtptime=0"]
            interleaved = "interleaved" in ",".join(headers.get("transport", [])) or rng.random() < 0.3
            end = "interleaved" if interleaved else "play"
        return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8", "surrogatepass"), body, end

    async def mmst(self, reader, writer, protocol, ip, port, role):
        """MMS over TCP: a few bytes that look like its framing and go on as garbage, or nothing at all."""
        if self.case is None:
            return
        rng = self.case.rng_for("mmst", ip, port)
        how = rng.choice(["close", "garbage", "framed", "stall"])
        self._count("mmst", "mmst", f"mmst-{how}", [])
        self.log("answer", listener="mmst", ip=ip, port=port, target="", method="", client="engine", family="mmst",
                 variant=how, wire=[])  # fmt: skip
        try:
            await asyncio.wait_for(reader.read(4096), 5)
        except (asyncio.TimeoutError, TimeoutError):
            pass
        if how == "garbage":
            writer.write(rng.randbytes(65536))
        elif how == "framed":
            length = rng.choice([16, 0xFFFFFFFF, 0x7FFFFFFF, 8])
            writer.write(struct.pack("<II", 1, 0xB00BFACE) + struct.pack("<I", length) + b"MMS " + rng.randbytes(2048))
        elif how == "stall":
            await asyncio.wait_for(self._until_closed(reader), http_wire.STALL_SECONDS)
        await writer.drain()

    # Control.

    async def control(self, reader, writer):
        try:
            while line := await reader.readline():
                try:
                    answer = self._command(json.loads(line))
                except (KeyError, TypeError, ValueError) as e:
                    answer = {"ok": False, "error": str(e)}
                writer.write(json.dumps(answer).encode() + b"\n")
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    def _command(self, msg):
        cmd = msg["cmd"]
        if cmd == "arm":
            self.case = cases.Case(int(msg["seed"]), self.stations, self.bait)
            self.log("armed", **self.case.summary())
            return {"ok": True, **self.case.summary()}
        if cmd == "events":
            since = float(msg.get("since", 0))
            return {"ok": True, "events": [e for e in self.events if e["t"] >= since]}
        if cmd == "stats":
            return {"ok": True, **{k: dict(v.most_common()) for k, v in self.stats.items()}}
        if cmd == "status":
            return {"ok": True, "listeners": self.listeners, "bait": self.bait}
        raise ValueError(f"unknown command {cmd!r}")


async def amain(args):
    hostile = Hostile(load(), args.run_dir)
    await hostile.start(ControlClient())
    places.add_host_names(os.environ["STATION_NETWORK_HOSTS_FILE"])
    if os.path.exists(args.control):
        os.unlink(args.control)
    control = await asyncio.start_unix_server(hostile.control, path=args.control)
    # A client that gives up a TLS handshake (it does not trust the certificate) is no error here.
    asyncio.get_running_loop().set_exception_handler(lambda _loop, _context: None)
    print("READY " + json.dumps(hostile.listeners), flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    control.close()
    for server in hostile.servers:
        server.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--control", required=True, help="path of the control socket")
    ap.add_argument("--run-dir", default=None, help="folder for the bait, the media and the certificate")
    args = ap.parse_args()
    if "STATION_NETWORK_CONTROL" not in os.environ:
        sys.exit("hostile server: run it inside a running station network (tests/station_network/run-in-network)")
    made = args.run_dir is None
    if made:
        args.run_dir = tempfile.mkdtemp(prefix="hostile-")
    try:
        asyncio.run(amain(args))
    finally:
        if made and not os.environ.get("STATION_NETWORK_KEEP_LOGS"):
            shutil.rmtree(args.run_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
