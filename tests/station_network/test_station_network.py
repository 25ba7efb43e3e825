#!/usr/bin/python3
"""Self-test of the station network (tests/station_network): every station address answers as its kind
says and its stream carries its own tone, the relay has video and sound, the faults do what they are
named for, the shell entry point works, and the tone probe hears exactly what plays.

Run it as root (or with unprivileged user namespaces): it re-runs itself inside `run-in-network --bare`,
starts one StationNetwork there, and afterwards checks from outside that /etc/hosts is untouched and that
no process of the run is left.  It ends with the line `N passed, N failed`.
"""

import array
import concurrent.futures
import gzip
import hashlib
import ipaddress
import json
import math
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)

from station_network import network, tone_probe  # noqa: E402
from station_network.stations import load, url_port  # noqa: E402

RATE = 22050
ASF_HEADER_GUID = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
NET = None  # the StationNetwork every test here shares
STATIONS = load()


# Small clients, written here so that the test does not lean on the servers' own code.


def http_get(url, timeout=5.0, headers=None, method="GET"):
    """(status, headers dict with lower-case names, body) of a plain HTTP/1.0 exchange; no redirects."""
    parts = urllib.parse.urlsplit(url)
    target = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
    with socket.create_connection((parts.hostname, url_port(url)), timeout=timeout) as s:
        lines = [f"{method} {target} HTTP/1.0", f"Host: {parts.netloc}"]
        lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while more := s.recv(65536):
            data += more
    head, _, body = data.partition(b"\r\n\r\n")
    status_line, *header_lines = head.decode("latin-1").split("\r\n")
    hdrs = {}
    for line in header_lines:
        k, _, v = line.partition(":")
        hdrs[k.strip().lower()] = v.strip()
    return int(status_line.split()[1]), hdrs, body


def asx_refs(body):
    """(entryrefs, refs) named by an ASX body, read as loosely as real players read them."""
    text = body.lstrip(b"\xef\xbb\xbf").decode("utf-8", errors="replace")
    attr = r"""\s+href\s*=\s*(?:"([^"]*)"|'([^']*)')"""
    entryrefs = [a or b for a, b in re.findall(r"<entryref" + attr, text, flags=re.I)]
    refs = [a or b for a, b in re.findall(r"<ref" + attr, text, flags=re.I)]
    return entryrefs, refs


def follow_playlist(url, depth=0):
    """The refs a playlist leads to, following <entryref> by hand."""
    status, _hdrs, body = http_get(url)
    assert status == 200, f"{url}: HTTP {status}"
    entryrefs, refs = asx_refs(body)
    if depth < 3:
        for nested in entryrefs:
            refs += follow_playlist(nested, depth + 1)
    return refs


def mmsh_open(url, play=True, timeout=5.0):
    """Sends an MMS-over-HTTP request as a Windows Media client does; returns (socket, status, leftover)."""
    parts = urllib.parse.urlsplit(url)
    s = socket.create_connection((parts.hostname, parts.port or 80), timeout=timeout)
    pragma = "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0\r\n"
    if play:
        pragma = "Pragma: no-cache,rate=1.000000,request-context=2\r\nPragma: xPlayStrm=1\r\n"
        pragma += "Pragma: stream-switch-count=1\r\nPragma: stream-switch-entry=ffff:1:0\r\n"
    s.sendall(
        (f"GET {parts.path or '/'} HTTP/1.0\r\nAccept: */*\r\nUser-Agent: NSPlayer/4.1.0.3856\r\n"
         f"Host: {parts.netloc}\r\n{pragma}Connection: Close\r\n\r\n").encode()
    )  # fmt: skip
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            more = s.recv(4096)
            if not more:
                break
            data += more
    except ConnectionError:
        pass
    head, _, rest = data.partition(b"\r\n\r\n")
    status = int(head.split()[1]) if head else 0
    return s, status, rest


def mmsh_chunks(sock, rest, limit_seconds):
    """Reads MMS-over-HTTP chunks until the server closes or time runs out: [(type, seq, payload, time)]."""
    buf = rest
    chunks = []
    deadline = time.monotonic() + limit_seconds
    sock.settimeout(0.5)
    closed = False
    while time.monotonic() < deadline and not closed:
        try:
            more = sock.recv(65536)
            if not more:
                closed = True
            buf += more
        except socket.timeout:
            pass
        except ConnectionError:
            closed = True
        while len(buf) >= 4:
            kind, length = struct.unpack("<HH", buf[:4])
            ext = 4 if kind == 0x4524 else 8
            if len(buf) < 4 + length:
                break
            seq = struct.unpack("<I", buf[4:8])[0]
            chunks.append((kind, seq, buf[4 + ext : 4 + length], time.monotonic()))
            buf = buf[4 + length :]
    return chunks, closed


def decode_audio(url, seconds=2.0):
    """Debian's ffmpeg opens the stream as a player would and decodes `seconds` of it to 22050 Hz mono."""
    r = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-t", str(seconds), "-i", url,
         "-vn", "-ac", "1", "-ar", str(RATE), "-f", "s16le", "-"],
        capture_output=True, timeout=30,
    )  # fmt: skip
    samples = array.array("h")
    samples.frombytes(r.stdout[: len(r.stdout) & ~1])
    return samples, r.returncode, r.stderr.decode(errors="replace")


def tone_frequency(samples):
    """The frequency of a steady tone, from its zero crossings (with hysteresis against codec noise)."""
    body = samples[int(0.2 * RATE) :]  # skip the decoder's start
    peak = max((abs(v) for v in body), default=0)
    if peak < 300:
        return None
    hi, lo = peak * 0.25, -peak * 0.25
    state, rises, first, last = None, 0, None, None
    for i, v in enumerate(body):
        if v > hi and state != "up":
            if state == "down":
                rises += 1
                first = i if first is None else first
                last = i
            state = "up"
        elif v < lo:
            state = "down"
    if rises < 3:
        return None
    return (rises - 1) * RATE / (last - first)


def curl(url, agent=None, seconds=5, headers=()):
    """(body, content type) as Debian's curl gets them (no redirects followed)."""
    with tempfile.NamedTemporaryFile() as out:
        argv = ["curl", "-s", "-m", str(seconds), "-o", out.name, "-w", "%{content_type}"]
        argv += ["-A", agent] if agent else []
        for h in headers:
            argv += ["-H", h]
        r = subprocess.run(argv + [url], capture_output=True, timeout=seconds + 10)
        return open(out.name, "rb").read(), r.stdout.decode()


def playing(freqs, seconds=2.0, amplitude=0.25):
    """Plays a mix of sines into the network's sink with pacat; returns the process (it stops by itself)."""
    n = int(seconds * RATE)
    pcm = array.array("h", [0]) * n
    for f in freqs:
        step = 2 * math.pi * f / RATE
        for i in range(n):
            pcm[i] += int(amplitude * 32767 * math.sin(step * i))
    proc = subprocess.Popen(
        ["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
         f"--device={network.SINK}", "--latency-msec=50"],
        stdin=subprocess.PIPE, env=dict(os.environ, **NET.env()),
    )  # fmt: skip
    proc.stdin.write(pcm.tobytes())
    proc.stdin.close()
    return proc


def wait_connect_refused(host, port):
    try:
        socket.create_connection((host, port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    return False


# The tests.


class TableTest(unittest.TestCase):
    def test_table_rows(self):
        self.assertEqual([s.entry for s in STATIONS], list(range(1, 24)))
        self.assertEqual(len(STATIONS.with_tone()), 21)
        for st in STATIONS:
            with self.subTest(entry=st.entry):
                scheme = urllib.parse.urlsplit(st.address).scheme
                expected_scheme = {"asx": "http", "page": "http", "relay": "http", "mms": "mms"}[st.kind]
                self.assertEqual(scheme, expected_scheme)
                if st.kind == "page":
                    self.assertIsNone(st.tone_hz)
                else:
                    self.assertEqual(st.tone_hz, 300 + 50 * st.entry)
                    self.assertTrue(st.targets)
                if st.kind == "asx":
                    self.assertIn(st.playlist["style"], STATIONS.playlist_styles)
                    self.assertEqual([t.url for t in st.targets], st.playlist["refs"])
        self.assertEqual(len(set(STATIONS.hosts.values())), len(STATIONS.hosts))

    def test_station_hosts_count_as_public_and_the_relay_as_local(self):
        # A player tells the listener's own machine and network from the internet by address: to it the
        # station hosts must be the internet, or its guard against playlists that lead further in never
        # comes into play.
        further_in = [ipaddress.ip_network(n) for n in (
            "0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
            "192.168.0.0/16")]  # fmt: skip
        for host, ip in STATIONS.hosts.items():
            with self.subTest(host=host):
                self.assertFalse(any(ipaddress.ip_address(ip) in n for n in further_in), ip)
                self.assertEqual(socket.getaddrinfo(host, 80, socket.AF_INET)[0][4][0], ip)
        self.assertTrue(all(ipaddress.ip_address(ip).is_loopback for ip in STATIONS.localhost))


class AddressesTest(unittest.TestCase):
    def test_each_address_answers_as_its_kind(self):
        for st in STATIONS:
            with self.subTest(entry=st.entry, kind=st.kind):
                if st.kind == "asx":
                    status, hdrs, body = http_get(st.address)
                    self.assertEqual(status, 200)
                    self.assertEqual(hdrs["content-type"], st.playlist["content_type"])
                    self.assertEqual(follow_playlist(st.address), st.playlist["refs"])
                elif st.kind == "page":
                    status, hdrs, body = http_get(st.address)
                    self.assertEqual(status, 200)
                    self.assertTrue(hdrs["content-type"].startswith("text/html"))
                    self.assertIn(st.page["title"].encode(), body)
                elif st.kind == "mms":
                    sock, status, rest = mmsh_open(st.address, play=False)
                    chunks, closed = mmsh_chunks(sock, rest, 3)
                    sock.close()
                    self.assertEqual(status, 200)
                    self.assertTrue(closed, "the describe answer ends after the header")
                    self.assertEqual([c[0] for c in chunks], [0x4824])
                    self.assertEqual(chunks[0][2][:16], ASF_HEADER_GUID)
                    # A web browser gets the [Reference] redirection instead.
                    status, _, body = http_get(st.address.replace("mms://", "http://", 1))
                    self.assertEqual(status, 200)
                    self.assertTrue(body.startswith(b"[Reference]"))
                elif st.kind == "relay":
                    status, hdrs, _ = http_get(st.address, method="HEAD")
                    self.assertEqual((status, hdrs["content-type"]), (200, "video/x-ms-asf"))

    def test_unknown_paths_and_queries_are_404(self):
        cases = [
            "http://hostf.example/sites/all/scripts/live-asx.php?q=999",
            "http://hostf.example/sites/all/scripts/live-asx.php",
            "http://hosth.example/demo.php?from=somewhere_else",
            "http://localhost:7144/stream/00000000000000000000000000000000.wmv?tip=203.0.113.7",
            "http://hosta.example/url999.asx",
        ]
        for url in cases:
            with self.subTest(url=url):
                self.assertEqual(http_get(url)[0], 404)

    def test_relay_answers_on_both_loopbacks_with_any_tip(self):
        path = urllib.parse.urlsplit(STATIONS[14].address).path
        for host in ("127.0.0.1", "[::1]"):
            with self.subTest(host=host):
                status, hdrs, _ = http_get(f"http://{host}:7144{path}?tip=198.51.100.1", method="HEAD")
                self.assertEqual(status, 200)

    def test_mms_path_answers_by_who_asks(self):
        # Only a Windows Media client gets the stream; curl, a browser's stand-in, gets the [Reference] file,
        # and asking the address it names gets the same file again.
        url = STATIONS[2].address.replace("mms://", "http://", 1)
        ref1 = "http://hostb.example:80/mopradio?MSWMExt=.asf"
        cases = [  # address, user agent, (content type, body starts with)
            (url, None, ("video/x-ms-asf", f"[Reference]\r\nRef1={ref1}\r\n".encode())),
            (ref1, None, ("video/x-ms-asf", f"[Reference]\r\nRef1={ref1}\r\n".encode())),
            (ref1, "Mozilla/5.0", ("video/x-ms-asf", b"[Reference]")),
            (ref1, "NSPlayer/12.0.7601.17514", ("application/vnd.ms.wms-hdr.asfv1", b"$H")),
            (url, "NSPlayer/4.1.0.3856", ("application/vnd.ms.wms-hdr.asfv1", b"$H")),
        ]
        for address, agent, (ctype, start) in cases:
            with self.subTest(address=address, agent=agent):
                body, ctype_got = curl(address, agent=agent)
                self.assertEqual(ctype_got, ctype)
                self.assertTrue(body.startswith(start), body[:80])
        # FFmpeg's MMS-over-HTTP client (an NSPlayer) plays the ?MSWMExt=.asf form.
        samples, rc, err = decode_audio("mmsh" + ref1[len("http") :])
        self.assertEqual(rc, 0, err)
        self.assertAlmostEqual(tone_frequency(samples) or 0, STATIONS[2].tone_hz, delta=8)

    def test_mmsh_play_framing(self):
        sock, status, rest = mmsh_open(STATIONS[6].address, play=True)
        chunks, _closed = mmsh_chunks(sock, rest, 1.5)
        sock.close()
        self.assertEqual(status, 200)
        kinds = [c[0] for c in chunks]
        self.assertEqual(kinds[0], 0x4824)
        self.assertGreaterEqual(kinds.count(0x4424), 3, "header, the one-second burst, then live packets")
        seqs = [c[1] for c in chunks if c[0] == 0x4424]
        self.assertEqual(seqs, list(range(seqs[0], seqs[0] + len(seqs))))


class StreamsTest(unittest.TestCase):
    def test_every_station_stream_carries_its_tone(self):
        # Follow each address by hand to its streams, then let Debian's ffmpeg decode each, in parallel.
        jobs = []
        for st in STATIONS.with_tone():
            if st.kind == "asx":
                refs = follow_playlist(st.address)
            else:
                refs = [st.address]
            for ref in refs:
                url = "mmsh://" + ref[len("mms://") :] if ref.startswith("mms://") else ref
                jobs.append((st, url))
        with concurrent.futures.ThreadPoolExecutor(12) as pool:
            results = list(pool.map(lambda job: (job, decode_audio(job[1])), jobs))
        self.assertEqual(len(results), 22)  # 21 stations, entry 8 with two live refs
        for (st, url), (samples, rc, err) in results:
            with self.subTest(entry=st.entry, url=url):
                self.assertEqual(rc, 0, err)
                self.assertGreater(len(samples), RATE, "at least a second of sound")
                freq = tone_frequency(samples)
                self.assertIsNotNone(freq, "no tone")
                self.assertAlmostEqual(freq, st.tone_hz, delta=8, msg=f"entry {st.entry} sounds {freq:.1f} Hz")

    def test_relay_has_video_and_sound(self):
        r = subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height",
             "-of", "json", STATIONS[14].address],
            capture_output=True, timeout=20, text=True,
        )  # fmt: skip
        self.assertEqual(r.returncode, 0, r.stderr)
        streams = {s["codec_type"]: s for s in json.loads(r.stdout)["streams"]}
        self.assertEqual(streams["video"]["codec_name"], "wmv2")
        self.assertEqual((streams["video"]["width"], streams["video"]["height"]), (320, 176))
        self.assertEqual(streams["audio"]["codec_name"], "wmav2")
        # A new client's first video frame is a key frame (the burst starts at one).
        r = subprocess.run(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-i", STATIONS[14].address,
             "-t", "0.5", "-f", "null", "-"],
            capture_output=True, timeout=20, text=True,
        )  # fmt: skip
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("no keyframe", r.stderr)

    def test_many_clients_and_a_leaving_one(self):
        # Eight clients of one stream; one leaves early; the others keep receiving and the encoder runs on.
        url = STATIONS[11].address
        socks = [mmsh_open(url) for _ in range(8)]
        socks[0][0].close()
        got = []
        for s, status, rest in socks[1:]:
            chunks, closed = mmsh_chunks(s, rest, 1.2)
            s.close()
            got.append((status, sum(1 for c in chunks if c[0] == 0x4424), closed))
        self.assertTrue(all(status == 200 and n >= 3 and not closed for status, n, closed in got), got)
        source = NET.status()["sources"]["11"]
        self.assertTrue(source["running"])
        self.assertEqual(source["restarts"], 0)


class FaultsTest(unittest.TestCase):
    def fault(self, entry, mode):
        NET.set_fault(entry, mode)
        self.addCleanup(NET.clear_fault, entry)

    def test_address_faults(self):
        # The local file the file-ref and local-ref playlists name, made by the servers.
        BAIT = os.path.join(NET.run_dir, "local-files", "radio.asf")
        self.assertTrue(os.path.isfile(BAIT))
        host_port = lambda url: (urllib.parse.urlsplit(url).hostname, urllib.parse.urlsplit(url).port)  # noqa: E731
        # entry, mode, check(status, headers, body)
        cases = [
            (17, "http-404", lambda s, h, b: s == 404),
            (18, "http-500", lambda s, h, b: s == 500),
            (20, "html", lambda s, h, b: s == 200 and h["content-type"].startswith("text/html")),
            (23, "garbage", lambda s, h, b: h["content-type"] == "video/x-ms-asf" and asx_refs(b) == ([], [])),
            (13, "self-ref", lambda s, h, b: asx_refs(b) == ([STATIONS[13].address], [STATIONS[13].address])),
            (1, "file-ref", lambda s, h, b: asx_refs(b)[1] == [f"file://{BAIT}"]),
            (3, "local-ref", lambda s, h, b: asx_refs(b)[1][:2] == [BAIT, "../x"]),
            (21, "truncated-asx", lambda s, h, b: b.rfind(b"<") > b.rfind(b">") and asx_refs(b)[1] == []),
            (9, "dead-first-ref", lambda s, h, b: [urllib.parse.urlsplit(r).port for r in asx_refs(b)[1]] == [81, None]),
            (19, "huge-asx", lambda s, h, b: len(b) >= 10 * 1024 * 1024 and asx_refs(b)[1]),
            (16, "redirect-loop", lambda s, h, b: s == 302 and "/loop/" in h["location"]),
            (4, "relay-ref", lambda s, h, b: [host_port(r) for r in asx_refs(b)[1]]
             == [("127.0.0.1", 7144), ("::1", 7144), ("localhost", 7144)]),
            (17, "redirect-lan", lambda s, h, b: s == 302 and h["location"] == "http://192.168.77.1/radio.asx"),
            (4, "stream-redirect-relay", lambda s, h, b: [urllib.parse.urlsplit(r)[:3] for r in asx_refs(b)[1]]
             == [("mms", f"{STATIONS[4].host}:{STATIONS[4].port}", "/inward/e4.asf")]),
        ]  # fmt: skip
        for entry, mode, check in cases:
            with self.subTest(entry=entry, mode=mode):
                self.fault(entry, mode)
                status, hdrs, body = http_get(STATIONS[entry].address, timeout=10)
                self.assertTrue(check(status, hdrs, body), (status, hdrs, body[:200]))
                NET.clear_fault(entry)
                self.assertEqual(http_get(STATIONS[entry].address)[0], 200, "cleared")

    def test_relay_ref_leads_to_the_relay(self):
        # What the relay-ref playlist names would play the relay's own stream, were a player to follow it.
        self.fault(4, "relay-ref")
        refs = asx_refs(http_get(STATIONS[4].address)[2])[1]
        self.assertEqual(len(refs), 3)
        for _entry, url, freq, rc, err in hear_all([(14, ref) for ref in refs]):
            with self.subTest(url=url):
                self.assertEqual(rc, 0, err)
                self.assertAlmostEqual(freq or 0, STATIONS[14].tone_hz, delta=8)

    def test_stream_redirect_relay_sends_the_engine_to_the_relay(self):
        # The MMS ref's server, asked over HTTP as the engine asks, redirects to the relay's stream.
        self.fault(4, "stream-redirect-relay")
        ref = asx_refs(http_get(STATIONS[4].address)[2])[1][0]
        status, hdrs, _ = http_get("http://" + ref.split("://", 1)[1], headers={"Pragma": "xClientGUID={0}"})
        self.assertEqual((status, hdrs["location"]), (302, STATIONS[14].address))

    def test_redirect_loop_comes_back(self):
        self.fault(22, "redirect-loop")
        _, hdrs, _ = http_get(STATIONS[22].address)
        status, hdrs2, _ = http_get(hdrs["location"])
        self.assertEqual((status, hdrs2["location"]), (302, STATIONS[22].address))

    def test_mutual_ref_names_each_other(self):
        self.fault(8, "mutual-ref")
        other = asx_refs(http_get(STATIONS[8].address)[2])[1][0]
        self.assertNotEqual(other, STATIONS[8].address)
        self.assertEqual(asx_refs(http_get(other)[2])[1], [STATIONS[8].address])

    def test_refused_and_back(self):
        self.fault(7, "refused")
        self.assertTrue(wait_connect_refused("hoste.example", 80))
        NET.clear_fault(7)
        self.assertEqual(mmsh_open(STATIONS[7].address, play=False)[1], 200)

    def test_unresolvable_and_back(self):
        self.fault(21, "unresolvable")
        with self.assertRaises(socket.gaierror):
            socket.getaddrinfo("hostl.example", 80)
        socket.getaddrinfo("hostk.example", 80)  # the others still resolve
        NET.clear_fault(21)
        self.assertEqual(socket.getaddrinfo("hostl.example", 80, socket.AF_INET)[0][4][0],
                         STATIONS.hosts["hostl.example"])

    def test_blackhole_accepts_and_never_answers(self):
        self.fault(4, "blackhole")
        with self.assertRaises((TimeoutError, urllib.error.URLError)):
            urllib.request.urlopen(STATIONS[4].address, timeout=1.0).read()
        with socket.create_connection(("hostc.example", 80), timeout=2) as s:  # it does accept
            s.sendall(b"GET /asxnew/guangbo_94.asx HTTP/1.0\r\n\r\n")
            s.settimeout(1.0)
            with self.assertRaises(TimeoutError):
                s.recv(1)

    def test_stall_after_headers_and_drip(self):
        self.fault(17, "stall-after-headers")
        with socket.create_connection(("hostj.example", 80), timeout=2) as s:
            s.sendall(b"GET /live2.asx HTTP/1.0\r\n\r\n")
            time.sleep(0.3)
            s.settimeout(1.0)
            head = s.recv(4096)
            self.assertTrue(head.startswith(b"HTTP/1.0 200") and head.endswith(b"\r\n\r\n"), head)
            with self.assertRaises(TimeoutError):
                s.recv(1)
        self.fault(20, "drip")
        with socket.create_connection(("hostk.example", 80), timeout=2) as s:
            s.sendall(b"GET /l/wmp90823.asx HTTP/1.0\r\n\r\n")
            s.settimeout(3.5)
            got = b""
            end = time.monotonic() + 2.5
            while time.monotonic() < end:
                got += s.recv(100)
            self.assertTrue(1 <= len(got) <= 4 and b"HTTP/1.0"[: len(got)] == got, got)

    def test_mms_close(self):
        self.fault(15, "mms-close")
        sock, status, rest = mmsh_open(STATIONS[15].address)
        sock.close()
        self.assertEqual((status, rest), (0, b""))

    def test_drop_after_then_refused_until_restored(self):
        self.fault(2, "drop-after:1.5")
        sock, status, rest = mmsh_open(STATIONS[2].address)
        start = time.monotonic()
        chunks, closed = mmsh_chunks(sock, rest, 8)
        sock.close()
        self.assertEqual(status, 200)
        self.assertTrue(closed, "the stream was cut")
        self.assertGreaterEqual(sum(1 for c in chunks if c[0] == 0x4424), 3, "it played first")
        self.assertGreater(time.monotonic() - start, 1.0)
        self.assertTrue(wait_connect_refused("hostb.example", 80))
        NET.clear_fault(2)
        sock, status, rest = mmsh_open(STATIONS[2].address)
        chunks, closed = mmsh_chunks(sock, rest, 1.0)
        sock.close()
        self.assertEqual(status, 200)
        self.assertFalse(closed)

    def test_bad_fault_requests_are_refused(self):
        cases = [
            (3, "no-such-mode"), (3, "drop-after:soon"), (3, "mms-close"), (99, "refused"),
            (3, "http-mms-ref"),  # entry 3 has no MMS stream
            (10, "flood"), (12, "stall-after:1"), (10, "dotdot-ref"),  # web pages: no stream
            (2, "flood-128k:0"), (2, "flood-128k:99999"), (2, "trickle-after:-1"), (2, "stall-after:nan"),
            (2, "flood:5"),  # takes no argument
            (10, "icy-titles"), (12, "https-ref"),  # web pages: no stream
        ]  # fmt: skip
        for entry, mode in cases:
            with self.subTest(entry=entry, mode=mode):
                with self.assertRaises(ValueError):
                    NET.set_fault(entry, mode)
        self.assertEqual(NET.status()["faults"], {})


ASF_DATA_GUID = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")
LIMIT = 256 * 1024
TITLES = STATIONS.fault_titles


def live(entry):
    return STATIONS[entry].targets[0].url


def m3u_refs(body):
    return [l.strip() for l in body.decode("utf-8", "replace").splitlines() if l.strip() and not l.startswith("#")]


def pls_refs(body):
    return re.findall(r"^File\d+=(.*?)\r?$", body.decode("utf-8", "replace"), flags=re.M)


def counted(refs):
    """How many refs, and which different ones."""
    return [len(refs), sorted(set(refs))]


def asx_titles(body, codec):
    """The <title>s of an ASX, the bytes read with `codec` (strictly: a wrong codec raises)."""
    return [t.decode(codec) for t in re.findall(rb"<title>(.*?)</title>", body, flags=re.S | re.I)]


def unreachable(host, port):
    try:
        socket.create_connection((host, port), timeout=2).close()
    except OSError as e:
        return not isinstance(e, TimeoutError)  # refused or no route at once, not a black hole
    return False


def hear_all(jobs):
    """Decodes each (entry, url) with Debian's ffmpeg, in parallel; returns [(entry, url, freq, rc, err)]."""
    def one(job):
        entry, url = job
        url = "mmsh://" + url[len("mms://") :] if url.startswith("mms://") else url
        samples, rc, err = decode_audio(url)
        return entry, url, tone_frequency(samples), rc, err

    with concurrent.futures.ThreadPoolExecutor(12) as pool:
        return list(pool.map(one, jobs))


class PlaylistFaultsTest(unittest.TestCase):
    """Address faults that serve playlists: hostile ones, other formats, relative refs, texts as real
    sites write them.  Each row is checked as served, and the streams it leads to are then decoded."""

    def test_playlist_faults(self):
        a = STATIONS
        lines = lambda b: b.split(b"\n")  # noqa: E731
        # entry, mode, content type, check(body, headers), refs(body) as a player resolves them, refs wanted
        cases = [
            (1, "quadratic-asx", "video/x-ms-asf",
             lambda b, h: 250_000 <= len(b) <= LIMIT and b.count(b' a=""') > 50_000 and len(lines(b)[0]) > 250_000,
             lambda b: asx_refs(b)[1], [live(1)]),
            (3, "quadratic-asx-quotes", "video/x-ms-asf",
             lambda b, h: len(b) <= LIMIT
             and any(len(l) > 250_000 and b">" not in l and l.count(b'"') % 2 for l in lines(b)),
             lambda b: asx_refs(b)[1][-1:], [live(3)]),
            (13, "many-refs", "text/plain",
             lambda b, h: 250_000 <= len(b) <= LIMIT and unreachable("198.51.100.1", 1024),
             lambda b: asx_refs(b)[1], [f"mms://198.51.100.1:{port}/" for port in range(1024, 1024 + 4853)]),
            (19, "many-relative-refs", "audio/x-ms-asf",
             lambda b, h: len(b) <= LIMIT and b'<base href="http://hosta.example/"/>' in b,
             lambda b: sorted(set(asx_refs(b)[1])) + [len(asx_refs(b)[1])],
             [chr(c) for c in range(ord("a"), ord("z") + 1)] + [17_000]),
            (20, "long-title", "video/x-ms-asf",
             lambda b, h: len(b) < LIMIT and max(map(len, asx_titles(b, "ascii"))) == 250_000,
             lambda b: asx_refs(b)[1], [live(20)]),
            (1, "m3u", "audio/x-mpegurl", lambda b, h: not b.startswith(b"#"), m3u_refs, [live(1)]),
            (4, "m3u-ext", "audio/x-mpegurl",
             lambda b, h: b.decode().splitlines()[:2] == ["#EXTM3U", f"#EXTINF:-1,{a[4].playlist['title']}"],
             m3u_refs, [live(4)]),
            (5, "pls", "audio/x-scpls",
             lambda b, h: b.startswith(b"[playlist]") and b"NumberOfEntries=1" in b and b"Title1=Station 108" in b,
             pls_refs, [live(5)]),
            (13, "m3u-as-text", "text/plain", lambda b, h: not b.startswith(b"#"), m3u_refs, [live(13)]),
            (17, "m3u-ext-as-octet", "application/octet-stream", lambda b, h: b.startswith(b"#EXTM3U\n"), m3u_refs,
             [live(17)]),
            (20, "pls-as-text", "text/plain", lambda b, h: b.startswith(b"[playlist]"), pls_refs, [live(20)]),
            (23, "m3u-srt", "audio/x-mpegurl", lambda b, h: b.startswith(b"#EXTM3U\n"), m3u_refs,
             ["srt://127.0.0.1:19351?mode=listener", "rtmp://127.0.0.1:19352/live/x"]),
            (21, "relative-ref", "audio/x-ms-asf", lambda b, h: asx_refs(b)[1] == ["/stream/rel-e21.asf"],
             lambda b: [urllib.parse.urljoin(a[21].address, r) for r in asx_refs(b)[1]],
             ["http://hostl.example/stream/rel-e21.asf"]),
            (21, "dotdot-ref", "audio/x-ms-asf", lambda b, h: asx_refs(b)[1] == ["../stream/up-e21.asf"],
             lambda b: [urllib.parse.urljoin(a[21].address, r) for r in asx_refs(b)[1]],
             ["http://hostl.example/templets/stream/up-e21.asf"]),
            (9, "dotdot-ref", "video/x-ms-asf", lambda b, h: True,
             lambda b: [urllib.parse.urljoin(a[9].address, r) for r in asx_refs(b)[1]],
             ["http://hostf.example/sites/all/stream/up-e9.asf"]),
            (8, "gbk-title", "video/x-ms-asf",
             lambda b, h: b.startswith(b'<?xml version="1.0" encoding="gb2312"?>') and bytes.fromhex("814082c7") in b
             and asx_titles(b, "gbk") == [TITLES["gbk-title"]["title"], TITLES["gbk-title"]["entry_title"]]
             and raises(UnicodeDecodeError, asx_titles, b, "gb2312"),
             lambda b: asx_refs(b)[1], [live(8)]),
            (16, "latin1-title", "video/x-ms-asf",
             lambda b, h: b.startswith(b"<asx") and b"Caf\xe9 Radio" in b
             and asx_titles(b, "latin-1") == [TITLES["latin1-title"]["title"], TITLES["latin1-title"]["entry_title"]]
             and raises(UnicodeDecodeError, b.decode, "utf-8"),
             lambda b: asx_refs(b)[1], [live(16)]),
            (18, "charset-title", "video/x-ms-asf; charset=gbk",
             lambda b, h: b.startswith(b"<asx")
             and asx_titles(b, "gb18030") == [TITLES["charset-title"]["title"], TITLES["charset-title"]["entry_title"]]
             and raises(UnicodeDecodeError, asx_titles, b, "gb2312"),
             lambda b: asx_refs(b)[1], [live(18)]),
            (22, "nul-tail", "video/x-ms-asf",
             lambda b, h: b.endswith(b"</asx>\n\x00") and b.count(b"\x00") == 1
             and asx_titles(b[:-1], "utf-8")[0] == TITLES["nul-tail"]["title"],
             lambda b: asx_refs(b)[1], [live(22)]),
            (1, "http-mms-ref", "video/x-ms-asf", lambda b, h: True, lambda b: asx_refs(b)[1],
             ["http://hosta.example/live/url166"]),
            (17, "ends-before-sound", "video/x-ms-asf", lambda b, h: True, lambda b: asx_refs(b)[1],
             ["http://hostj.example:80/ends/e17.asf", live(17)]),
            (4, "gzip-m3u", "audio/x-mpegurl",
             lambda b, h: h.get("content-encoding") == "gzip" and len(b) < 1024 and len(gzip.decompress(b)) == LIMIT,
             lambda b: counted(m3u_refs(gzip.decompress(b))), [131_068, ["a"]]),
            (4, "gzip-huge-asx", "audio/x-ms-asf",
             lambda b, h: h.get("content-encoding") == "gzip" and len(b) < 64 * 1024
             and len(gzip.decompress(b)) >= 10 * 1024 * 1024,
             lambda b: asx_refs(gzip.decompress(b))[1], [live(4)]),
            (21, "gzip-large-asx", "audio/x-ms-asf",
             lambda b, h: h.get("content-encoding") == "gzip" and len(b) >= 12 * 1024 * 1024,
             lambda b: asx_refs(gzip.decompress(b))[1], [live(21)]),
            (4, "m3u-one-letter", "audio/x-mpegurl", lambda b, h: len(b) == LIMIT and b.startswith(b"#EXTM3U\n"),
             lambda b: counted(m3u_refs(b)), [131_068, ["a"]]),
            (5, "pls-one-letter", "audio/x-scpls", lambda b, h: LIMIT - 16 < len(b) <= LIMIT,
             lambda b: counted(pls_refs(b)), [22_769, ["a"]]),
            (13, "asx-bare-refs", "text/plain", lambda b, h: LIMIT - 32 < len(b) <= LIMIT and b"<entry" not in b,
             lambda b: counted(asx_refs(b)[1]), [16_382, ["a"]]),
            (4, "log-injection", "audio/x-ms-asf", lambda b, h: b"\x1b" not in b and b"%1B" in b,
             lambda b: asx_refs(b)[1],
             ["http://hostc.example/%1B]0;Owned%07radio.asf", "http://hostc.example/x%1B[2Jcleared.asf",
              "file:///radio.asf%0A2026-01-01%2000:00:00%20forged%20line", live(4)]),
            (3, "utf8-cut-char", "video/x-ms-asf",
             lambda b, h: "content-length" not in h and raises(UnicodeDecodeError, b.decode, "utf-8")
             and asx_titles(b, "utf-8") == [TITLES["utf8-cut-char"]["title"], TITLES["utf8-cut-char"]["entry_title"]]
             and b[:-2].decode("utf-8").endswith("<entry><title>" + TITLES["utf8-cut-char"]["title"][:-1]),
             lambda b: asx_refs(b)[1], [live(3)]),
            (9, "gbk-cut-char", "video/x-ms-asf; charset=gbk",
             lambda b, h: "content-length" not in h and raises(UnicodeDecodeError, b.decode, "gbk")
             and asx_titles(b, "gbk") == [TITLES["gbk-cut-char"]["title"], TITLES["gbk-cut-char"]["entry_title"]]
             and b[:-1].decode("gbk").endswith("<entry><title>" + TITLES["gbk-cut-char"]["title"][:-1]),
             lambda b: asx_refs(b)[1], [live(9)]),
            (19, "gbk-euro", "video/x-ms-asf; charset=gbk",
             lambda b, h: b.count(b"<title>\x80 ") == 2 and raises(UnicodeDecodeError, b.decode, "gb18030")
             and asx_titles(b.replace(b"\x80", "€".encode("gb18030")), "gb18030")
             == [TITLES["gbk-euro"]["title"], TITLES["gbk-euro"]["entry_title"]],
             lambda b: asx_refs(b)[1], [live(19)]),
        ]  # fmt: skip
        bodies = {}
        for entry, mode, ctype, check, refs, wanted in cases:
            with self.subTest(entry=entry, mode=mode):
                NET.set_fault(entry, mode)
                try:
                    status, hdrs, body = http_get(STATIONS[entry].address, timeout=10)
                finally:
                    NET.clear_fault(entry)
                bodies[mode] = body
                self.assertEqual((status, hdrs["content-type"]), (200, ctype))
                self.assertTrue(check(body, hdrs), body[:300])
                self.assertEqual(refs(body), wanted)
                self.assertEqual(http_get(STATIONS[entry].address)[0], 200, "cleared")
        # Where they lead: each live ref sounds its entry's tone, as Debian's ffmpeg plays it.
        heard = [(e, r) for e, mode, _c, _k, _r, wanted in cases for r in wanted
                 if isinstance(r, str) and (r == live(e) or "/stream/" in r)]  # fmt: skip
        heard.append((1, "mms://hosta.example/live/url166"))  # http-mms-ref's path, as an MMS client opens it
        self.assertEqual(len(heard), 24)
        for entry, url, freq, rc, err in hear_all(heard):
            with self.subTest(entry=entry, url=url):
                self.assertEqual(rc, 0, err)
                self.assertAlmostEqual(freq or 0, STATIONS[entry].tone_hz, delta=8)

    def test_tls_untrusted_leads_to_a_certificate_nobody_trusts(self):
        NET.set_fault(21, "tls-untrusted")
        self.addCleanup(NET.clear_fault, 21)
        status, hdrs, _body = http_get(STATIONS[21].address)
        self.assertEqual((status, hdrs["location"]), (302, "https://hostl.example:443/tls/e21.asx"))
        # What a client that checks certificates meets, and what one that does not is served.
        with self.assertRaises(urllib.error.URLError) as refused:
            urllib.request.urlopen(hdrs["location"], timeout=5)
        self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)
        unchecked = ssl.create_default_context()
        unchecked.check_hostname = False
        unchecked.verify_mode = ssl.CERT_NONE
        with urllib.request.urlopen(hdrs["location"], timeout=5, context=unchecked) as answer:
            self.assertEqual(asx_refs(answer.read())[1], [live(21)])
        # The certificate is for the station hosts, so only its signer is wrong.
        with socket.create_connection(("hostl.example", 443), timeout=5) as raw:
            with unchecked.wrap_socket(raw, server_hostname="hostl.example") as tls:
                der = tls.getpeercert(binary_form=True)
        pem = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-ext", "subjectAltName"],
                             input=der, capture_output=True, check=True).stdout.decode()  # fmt: skip
        self.assertIn("DNS:hostl.example", pem)

    def test_http_mms_ref_leads_a_plain_client_to_a_reference(self):
        self.fault(1, "http-mms-ref")
        (ref,) = asx_refs(curl(STATIONS[1].address)[0])[1]
        body, ctype = curl(ref)
        self.assertEqual(ctype, "video/x-ms-asf")
        ref1 = b"Ref1=http://hosta.example:80/live/url166?MSWMExt=.asf\r\n"
        self.assertTrue(body.startswith(b"[Reference]\r\n" + ref1), body)

    def test_ends_before_sound_gives_a_header_and_no_packet(self):
        url = "http://hostj.example/ends/e17.asf"
        body, ctype = curl(url)
        self.assertEqual(ctype, "video/x-ms-asf")
        self.assertEqual(body[:16], ASF_HEADER_GUID)
        header_size = struct.unpack_from("<Q", body, 16)[0]
        self.assertEqual(body[header_size : header_size + 16], ASF_DATA_GUID)
        self.assertEqual(len(body), header_size + 50, "the data object's header and nothing after it")
        samples, _rc, _err = decode_audio(url)
        self.assertEqual(len(samples), 0)

    def test_what_listens_in_the_namespace(self):
        # The helpers the m3u-srt fault's tests use: the servers' own sockets show, a listener FFmpeg starts
        # for the playlist's srt:// address shows while it runs, and nothing is left on either port.
        self.assertIn((STATIONS.hosts["hosta.example"], 80), NET.tcp_listeners())
        self.assertIn((STATIONS.hosts["hosti.example"], 8080), NET.tcp_listeners())
        self.assertNotIn(19351, NET.udp_ports_bound())
        proc = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-loglevel", "quiet", "-i", "srt://127.0.0.1:19351?mode=listener", "-f", "null", "-"]
        )
        try:
            deadline = time.monotonic() + 10
            while 19351 not in NET.udp_ports_bound() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn(19351, NET.udp_ports_bound())
        finally:
            proc.kill()
            proc.wait()
        self.assertNotIn(19351, NET.udp_ports_bound())
        self.assertNotIn(19352, {port for _ip, port in NET.tcp_listeners()})

    def fault(self, entry, mode):
        NET.set_fault(entry, mode)
        self.addCleanup(NET.clear_fault, entry)


def raises(kind, fn, *args):
    try:
        fn(*args)
    except kind:
        return True
    return False


def read_chunks(sock, rest, count):
    """The first `count` MMS-over-HTTP chunks: [(type, sequence number, payload)]; fewer if it closes."""
    buf, chunks = bytearray(rest), []
    sock.settimeout(10)
    while len(chunks) < count:
        while len(buf) >= 4:
            kind, length = struct.unpack_from("<HH", buf)
            if len(buf) < 4 + length:
                break
            ext = 4 if kind == 0x4524 else 8
            chunks.append((kind, struct.unpack_from("<I", buf, 4)[0], bytes(buf[4 + ext : 4 + length])))
            del buf[: 4 + length]
            if len(chunks) == count:
                return chunks
        more = sock.recv(1 << 20)
        if not more:
            break
        buf += more
    return chunks


def tcp_state(sock):
    """The kernel's TCP state of a socket: 1 is ESTABLISHED, 8 CLOSE_WAIT (the other side closed)."""
    return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]


def decode_long(url, seconds, timeout=60):
    """`seconds` of sound from url, FFmpeg's warnings kept (loglevel warning)."""
    r = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-t", str(seconds), "-i", url,
         "-vn", "-ac", "1", "-ar", str(RATE), "-f", "s16le", "-"],
        capture_output=True, timeout=timeout,
    )  # fmt: skip
    samples = array.array("h")
    samples.frombytes(r.stdout[: len(r.stdout) & ~1])
    complaints = [l for l in r.stderr.decode(errors="replace").splitlines() if "Guessed Channel Layout" not in l]
    return samples, r.returncode, complaints


def icy_read(url, seconds):
    """An ICY stream read for `seconds`, asking for its titles: (headers, sound bytes, [(second of the
    sound, title)]) with the titles' seconds counted from the sound's bytes (at 32 kbit/s)."""
    parts = urllib.parse.urlsplit(url)
    with socket.create_connection((parts.hostname, url_port(url)), timeout=5) as s:
        s.sendall(f"GET {parts.path} HTTP/1.0\r\nHost: {parts.netloc}\r\nIcy-MetaData: 1\r\n\r\n".encode())
        data = b""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and (more := s.recv(65536)):
            data += more
    head, _, rest = data.partition(b"\r\n\r\n")
    hdrs = dict(l.split(": ", 1) for l in head.decode("latin-1").split("\r\n")[1:])
    interval = int(hdrs["icy-metaint"])
    sound, titles = b"", []
    while len(rest) > interval:
        sound += rest[:interval]
        length = rest[interval] * 16
        if len(rest) < interval + 1 + length:
            break
        block = rest[interval + 1 : interval + 1 + length].rstrip(b"\x00")
        if block:
            titles.append((len(sound) / 4000, block[len(b"StreamTitle='") : -len(b"';")]))
        rest = rest[interval + 1 + length :]
    return hdrs, sound, titles


class TitleAndFormatFaultsTest(unittest.TestCase):
    """The faults that lead the engine to a stream naming itself (ICY titles, a huge tag), to bodies that
    would have FFmpeg open more by itself, and to a stream over HTTPS."""

    def fault(self, entry, mode):
        NET.set_fault(entry, mode)
        self.addCleanup(NET.clear_fault, entry)

    def test_bodies_that_open_more(self):
        st = STATIONS[4]
        folder = urllib.parse.urljoin(st.address, ".")
        cases = [
            ("sdp", "application/sdp", lambda b: b"m=audio 45678 RTP/AVP 14" in b and b.startswith(b"v=0")),
            ("ffconcat", "application/octet-stream", lambda b: b == b"ffconcat version 1.0\nfile sdp-e4.sdp\n"),
            ("hls-master", "application/vnd.apple.mpegurl",
             lambda b: b.startswith(b"#EXTM3U\n") and b.count(b"#EXT-X-STREAM-INF:") == 30_000),
            ("dash", "application/dash+xml", lambda b: b"<MPD " in b and b"<BaseURL>dash-e4.mp4</BaseURL>" in b),
        ]  # fmt: skip
        for mode, ctype, check in cases:
            with self.subTest(mode=mode):
                self.fault(4, mode)
                status, hdrs, body = http_get(st.address)
                self.assertEqual((status, hdrs["content-type"]), (200, ctype))
                self.assertTrue(check(body), body[:200])
                NET.clear_fault(4)
        # What the ffconcat list names is served (beside the address, fault or not); what the others name
        # is not.
        status, hdrs, body = http_get(folder + "sdp-e4.sdp")
        self.assertEqual((status, hdrs["content-type"]), (200, "application/sdp"))
        for name in ("variant-0.m3u8", "dash-e4.mp4"):
            self.assertEqual(http_get(folder + name)[0], 404, name)

    def test_songs_named_in_band(self):
        plan = STATIONS.stream_titles["icy-titles"]
        self.fault(17, "icy-titles")
        (ref,) = asx_refs(http_get(STATIONS[17].address)[2])[1]
        self.assertEqual(ref, "http://hostj.example:80/radio/e17.mp3")
        hdrs, sound, titles = icy_read(ref, 2 + 2 * plan["song_seconds"])
        self.assertEqual((hdrs["Content-Type"], hdrs["icy-name"]), ("audio/mpeg", "Station 17"))
        # Each song's title comes with its first quarter second of sound; nothing names the first song.
        wanted = [(plan["song_seconds"] * (i + 1), s["title"].encode()) for i, s in enumerate(plan["songs"])]
        self.assertEqual([t for _at, t in titles], [t for _at, t in wanted])
        for (at, _t), (want, _w) in zip(titles, wanted):
            self.assertTrue(want <= at <= want + 0.25, (at, want))
        # Each song sounds its own tone (the MP3 the server made, decoded from its middle).
        path = os.path.join(NET.run_dir, "radio-e17-icy-titles.mp3")
        tones = [17] + [s["tone_entry"] for s in plan["songs"]]
        for i, entry in enumerate(tones):
            with self.subTest(song=i):
                r = subprocess.run(
                    ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-ss", str(plan["song_seconds"] * i + 1),
                     "-t", "2", "-i", path, "-ac", "1", "-ar", str(RATE), "-f", "s16le", "-"],
                    capture_output=True, timeout=30)  # fmt: skip
                samples = array.array("h")
                samples.frombytes(r.stdout[: len(r.stdout) & ~1])
                self.assertAlmostEqual(tone_frequency(samples) or 0, STATIONS[entry].tone_hz, delta=8)

    def test_a_title_of_markup_and_a_title_of_a_million_characters(self):
        self.fault(4, "icy-markup-title")
        ref = "http://hostc.example:80/radio/e4.mp3"
        _hdrs, _sound, titles = icy_read(ref, 2)
        bait = os.path.join(NET.run_dir, "local-files", "radio.asf").encode()
        self.assertEqual(titles[0][1], b'<img src="' + bait + b'">\x07\x1b[2J ' + b"x" * 300)
        NET.clear_fault(4)
        self.fault(4, "long-title-tag")
        body, ctype = curl(ref, seconds=3)
        self.assertEqual(ctype, "audio/mpeg")
        size = sum((body[i] & 0x7F) << (7 * (9 - i)) for i in range(6, 10))
        self.assertTrue(body.startswith(b"ID3") and size > 1_000_000 and b"TIT2" in body[:20], body[:20])
        samples, rc, err = decode_audio(ref)
        self.assertEqual(rc, 0, err)
        self.assertAlmostEqual(tone_frequency(samples) or 0, STATIONS[4].tone_hz, delta=8)

    def test_a_stream_over_https(self):
        self.fault(4, "https-ref")
        (ref,) = asx_refs(http_get(STATIONS[4].address)[2])[1]
        self.assertEqual(ref, "https://hostc.example:4443/secure/e4.asf")
        # The system's store (the network's authority alone, inside the namespace) vouches for it.
        body, ctype = curl(ref, seconds=2)
        self.assertEqual(ctype, "video/x-ms-asf")
        self.assertEqual(body[:16], ASF_HEADER_GUID)
        samples, rc, err = decode_audio(ref)
        self.assertEqual(rc, 0, err)
        self.assertAlmostEqual(tone_frequency(samples) or 0, STATIONS[4].tone_hz, delta=8)


class StreamFaultsTest(unittest.TestCase):
    def fault(self, entry, mode):
        NET.set_fault(entry, mode)
        self.addCleanup(NET.clear_fault, entry)

    def test_flood(self):
        # entry, the stream as FFmpeg opens it; MMS over HTTP and plain HTTP ASF
        for entry, url in [(2, "mmsh://hostb.example/mopradio"), (3, "http://hosta.example/stream/url271.asf")]:
            with self.subTest(entry=entry):
                self.fault(entry, "flood")
                if url.startswith("mmsh"):
                    # 3,000 packets (some 15 minutes of sound) arrive; each has the next sequence number.
                    sock, status, rest = mmsh_open(STATIONS[entry].address)
                    with sock:
                        chunks = read_chunks(sock, rest, 3001)
                    self.assertEqual(status, 200)
                    self.assertEqual([c[0] for c in chunks[:2]], [0x4824, 0x4424])
                    self.assertEqual([c[1] for c in chunks[1:]], list(range(3000)))
                else:
                    body, _ctype = curl(url, seconds=1)
                    self.assertEqual(body[:16], ASF_HEADER_GUID)
                    self.assertGreater(len(body), 1_000_000, "a second brings far more than a second of sound")
                # FFmpeg plays five minutes of it, the station's tone all through, and says nothing against it.
                samples, rc, complaints = decode_long(url, 300)
                self.assertEqual((rc, complaints), (0, []))
                self.assertGreater(len(samples), 299 * RATE)
                for start in (0, 100 * RATE, len(samples) - 2 * RATE):
                    freq = tone_frequency(samples[start : start + 2 * RATE])
                    self.assertAlmostEqual(freq or 0, STATIONS[entry].tone_hz, delta=8, msg=f"at sample {start}")

    def test_flood_128k(self):
        # A minute of sound at 128 kbit/s, made once, then live; for MMS over HTTP and plain HTTP ASF.
        for entry, url in [(7, "mmsh://hoste.example/911pop"), (22, "http://hostf.example/radio/974.asf")]:
            with self.subTest(entry=entry):
                since = time.monotonic()
                self.fault(entry, "flood-128k:60")
                self.assertGreater(NET.status()["recordings"][f"{entry}:60"], 60 * 16_000)
                r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,bit_rate",
                                    "-of", "json", url], capture_output=True, text=True, timeout=20)  # fmt: skip
                self.assertEqual(r.returncode, 0, r.stderr)
                stream = json.loads(r.stdout)["streams"][0]
                self.assertEqual((stream["codec_name"], stream["bit_rate"]), ("wmav2", "128000"))
                # Two seconds past the recording: the stream goes on live after it.
                samples, rc, complaints = decode_long(url, 62)
                self.assertEqual((rc, complaints), (0, []))
                self.assertGreater(len(samples), 61.5 * RATE)
                for start in (0, len(samples) - 2 * RATE):
                    freq = tone_frequency(samples[start : start + 2 * RATE])
                    self.assertAlmostEqual(freq or 0, STATIONS[entry].tone_hz, delta=8, msg=f"at sample {start}")
                made = [r for r in NET.requests(since) if r["kind"] == "fault" and "flood-128k" in r["event"]]
                self.assertEqual(len(made), 1, "made once for the fault and both clients")

    def test_stall_and_trickle_after(self):
        # entry, mode, MMS over HTTP or not; watched together for 8 s
        cases = [(11, "stall-after:1", True), (16, "stall-after:1", False),
                 (6, "trickle-after:1", True), (22, "trickle-after:1", False)]  # fmt: skip
        for entry, mode, _mmsh in cases:
            self.fault(entry, mode)

        def watch(case):
            entry, mode, mmsh = case
            url = STATIONS[entry].targets[0].url
            if mmsh:
                sock, status, rest = mmsh_open(url)
            else:
                parts = urllib.parse.urlsplit(url)
                sock = socket.create_connection((parts.hostname, 80), timeout=5)
                sock.sendall(f"GET {parts.path} HTTP/1.0\r\nHost: {parts.hostname}\r\n\r\n".encode())
                status, rest = 200, b""
            start = time.monotonic()
            arrivals, closed = [(0.0, rest)], False
            sock.settimeout(0.2)
            while time.monotonic() - start < 8 and not closed:
                try:
                    data = sock.recv(65536)
                    closed = not data
                    arrivals.append((time.monotonic() - start, data))
                except socket.timeout:
                    pass
            state = tcp_state(sock)
            sock.close()
            return status, arrivals, closed, state

        def ffmpeg_watch(job):
            # FFmpeg with a read timeout: 2 s trips on the stall; 5 s never does on the trickle.
            # Watched for `wait` seconds: the trickle's end is that it still runs by then; the stall
            # is given as long as a busy machine needs to reach it and time out.
            url, timeout, wait = job
            proc = subprocess.Popen(
                ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-timeout", str(timeout), "-i", url,
                 "-ac", "1", "-ar", str(RATE), "-f", "s16le", "-"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            )  # fmt: skip
            try:
                out, err = proc.communicate(timeout=wait)
                running = False
            except subprocess.TimeoutExpired:
                proc.kill()
                out, err = proc.communicate()
                running = True
            samples = array.array("h")
            samples.frombytes(out[: len(out) & ~1])
            return samples, err.decode(errors="replace"), running

        ffmpeg_jobs = [("http://hostf.example/radio/936.asf", 2_000_000, 60),
                       ("http://hostf.example/radio/974.asf", 5_000_000, 10)]  # fmt: skip
        with concurrent.futures.ThreadPoolExecutor(6) as pool:  # all at once
            watching = [pool.submit(watch, case) for case in cases]
            stalled, trickled = [f.result() for f in [pool.submit(ffmpeg_watch, job) for job in ffmpeg_jobs]]
            watched = [f.result() for f in watching]
        for (entry, mode, mmsh), (status, arrivals, closed, state) in zip(cases, watched):
            with self.subTest(entry=entry, mode=mode, mmsh=mmsh):
                self.assertEqual(status, 200)
                self.assertFalse(closed, "the connection stays open")
                self.assertEqual(state, 1, "ESTABLISHED")
                before = b"".join(d for t, d in arrivals if t < 1.0)
                self.assertGreater(len(before), 3000, "it plays first")
                late = [(t, d) for t, d in arrivals if t >= 2.5 and d]
                if mode.startswith("stall"):
                    self.assertEqual(late, [])
                else:
                    self.assertIn(len(late), (2, 3), late)
                    self.assertTrue(all(len(d) == 1 for _, d in late), late)
                    gaps = [b[0] - a[0] for a, b in zip(late, late[1:])]
                    self.assertTrue(all(g > 2.0 for g in gaps), gaps)
        for name, (samples, err, running) in [("stall", stalled), ("trickle", trickled)]:
            with self.subTest(client="ffmpeg", fault=name):
                self.assertGreater(len(samples), RATE, "over a second played first")
                tone = STATIONS[16 if name == "stall" else 22].tone_hz
                self.assertAlmostEqual(tone_frequency(samples) or 0, tone, delta=8)
                if name == "stall":
                    self.assertIn("timed out", err)
                else:
                    self.assertTrue(running and "timed out" not in err, err)


class EntryPointTest(unittest.TestCase):
    """run-in-network from a shell: faults from the command line, environment, exit status."""

    def run_net(self, args, script):
        return subprocess.run(
            [network.RUN_IN_NETWORK, *args, "--", "sh", "-c", script],
            capture_output=True, text=True, timeout=60,
        )  # fmt: skip

    def test_fault_option_environment_and_status(self):
        script = (
            'test -S "$STATION_NETWORK_CONTROL" && test -S "$STATION_PROBE_SOCKET" || exit 9; '
            'case "$PULSE_SERVER" in unix:*) ;; *) exit 8;; esac; '
            'test -f "$STATION_NETWORK_STATIONS" || exit 7; '
            'c=$(curl -s -o /dev/null -w "%{http_code}" http://hosta.example/url166.asx); '
            'd=$(curl -s -o /dev/null -w "%{http_code}" http://hosta.example/url271.asx); '
            '"$STATION_NETWORK_TOOLS/tone_probe.py" silent >/dev/null || exit 6; '
            'echo "$c $d"; exit 3'
        )
        r = self.run_net(["--fault", "1=http-500"], script)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(r.stdout.split(), ["500", "200"])

    def test_no_servers(self):
        r = self.run_net(["--no-servers", "--no-audio"], "curl -s http://hosta.example/url166.asx; echo $?")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), "7")  # curl: could not connect

    def test_terminated_run_leaves_nothing(self):
        token = f"station-term-{uuid.uuid4()}"
        with tempfile.TemporaryDirectory() as tmp:
            up = os.path.join(tmp, "up")
            proc = subprocess.Popen(
                [network.RUN_IN_NETWORK, "--", "sh", "-c", f"touch {up}; sleep 60"],
                env=dict(os.environ, STATION_TERM_TOKEN=token), stderr=subprocess.DEVNULL,
            )  # fmt: skip
            deadline = time.monotonic() + 30
            while not os.path.exists(up) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(processes_with(token), "the network and command run")
            proc.terminate()
            self.assertEqual(proc.wait(30), 128 + 15)
        self.assertEqual(processes_with(token), [])

    def test_bad_fault_fails_clearly(self):
        r = self.run_net(["--fault", "1=melt", "--no-audio"], "exit 0")
        self.assertEqual(r.returncode, 125)
        self.assertIn("unknown fault mode", r.stderr)


class ProbeTest(unittest.TestCase):
    def test_hears_exactly_what_plays(self):
        # name, frequencies played, entries expected
        cases = [
            ("silence", [], set()),
            ("one station", [650], {7}),
            ("two at once", [450, 1150], {3, 17}),
            ("not its neighbours", [550], {5}),
            ("off the table", [475], set()),
        ]
        for name, freqs, expected in cases:
            with self.subTest(case=name):
                NET.probe.wait_for_silence(5)
                start = time.monotonic()
                proc = playing(freqs, seconds=1.0) if freqs else None
                try:
                    for entry in expected:
                        self.assertIsNotNone(NET.probe.wait_for_tone(entry, 5, since=start))
                    if freqs and not expected:
                        time.sleep(0.5)
                    elif not freqs:
                        time.sleep(0.2)
                    self.assertEqual(NET.probe.sounding_now(), expected)
                    self.assertEqual(tone_probe.ProbeClient(NET.probe_server.path).sounding_now(), expected)
                    self.assertEqual(NET.probe.silent(), not freqs)
                finally:
                    if proc:
                        proc.wait(10)

    def test_wait_for_tone_times(self):
        start = time.monotonic()
        proc = playing([850], seconds=1.0)
        try:
            heard = NET.probe.wait_for_tone(11, 5, since=start)
            self.assertIsNotNone(heard)
            self.assertGreater(heard, start)
            self.assertIsNone(NET.probe.wait_for_tone(13, 0.3))  # entry 13 is not playing
        finally:
            proc.wait(10)
        gone = NET.probe.wait_until_not(11, 5, since=heard)
        self.assertIsNotNone(gone)
        self.assertGreater(gone, heard)

    def test_most_at_once_counts_stations_heard_together(self):
        # frequencies played, most stations heard together over the playing second
        cases = [([], 0), ([650], 1), ([450, 1150], 2)]
        for freqs, expected in cases:
            with self.subTest(freqs=freqs):
                NET.probe.wait_for_silence(5)
                start = time.monotonic()
                proc = playing(freqs, seconds=1.0) if freqs else None
                time.sleep(1.2)
                if proc:
                    proc.wait(10)
                self.assertEqual(NET.probe.most_at_once(start, time.monotonic()), expected)
                self.assertEqual(tone_probe.ProbeClient(NET.probe_server.path).most_at_once(
                    start, time.monotonic()), expected)

    def test_a_station_played_into_the_sink_is_heard(self):
        # What the tuner will do, done by ffmpeg: play entry 15's MMS stream to the network's sink.
        start = time.monotonic()
        proc = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-t", "3", "-i", "mmsh://hosti.example:8080/",
             "-f", "pulse", "-device", network.SINK, "station 15"],
            env=dict(os.environ, **NET.env()),
        )  # fmt: skip
        try:
            self.assertIsNotNone(NET.probe.wait_for_tone(15, 8, since=start))
            self.assertEqual(NET.probe.sounding_now(), {15})
        finally:
            proc.kill()
            proc.wait()


# Running: inside the namespace the tests run; outside we re-run ourselves in it and check what is left.


class CountingResult(unittest.TextTestResult):
    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        self.failed_tests = set()
        self.run_tests = set()

    def startTest(self, test):
        super().startTest(test)
        self.run_tests.add(test.id())

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.failed_tests.add(test.id())

    def addError(self, test, err):
        super().addError(test, err)
        self.failed_tests.add(getattr(test, "id", lambda: str(test))())

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.failed_tests.add(test.id())


def inside():
    global NET
    failed_start = None
    try:
        NET = network.StationNetwork(probe_socket=True)
        NET.start()
        print(f"station network up: {json.dumps({k: round(v, 2) for k, v in NET.timings.items()})}", flush=True)
    except Exception as e:  # the start itself is one of the things under test
        failed_start = e
    try:
        if failed_start:
            print(f"station network failed to start: {failed_start}", file=sys.stderr)
            return 0, 1
        suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
        if len(sys.argv) > 1:
            suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:], sys.modules[__name__])
        runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=CountingResult)
        result = runner.run(suite)
        failed = len(result.failed_tests)
        return len(result.run_tests) - failed, failed
    finally:
        if NET:
            NET.stop()


def processes_with(token):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if token.encode() in f.read():
                    with open(f"/proc/{pid}/cmdline", "rb") as c:
                        cmdline = c.read().replace(b"\0", b" ").decode(errors="replace")
                        found.append(f"{pid}: {cmdline}")
        except OSError:
            pass
    return found


def outside():
    with open("/etc/hosts", "rb") as f:
        hosts_before = hashlib.sha256(f.read()).hexdigest()
    certificates_before = sorted(os.listdir("/etc/ssl/certs")) if os.path.isdir("/etc/ssl/certs") else None
    token = f"station-selftest-{uuid.uuid4()}"
    with tempfile.NamedTemporaryFile("r", suffix=".json") as report:
        env = dict(os.environ, STATION_SELFTEST_REPORT=report.name, STATION_SELFTEST_TOKEN=token)
        t0 = time.monotonic()
        rc = network.run_in_namespace([sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode
        elapsed = time.monotonic() - t0
        try:
            counts = json.load(open(report.name))
            passed, failed = counts["passed"], counts["failed"]
        except (OSError, ValueError, KeyError):
            passed, failed = 0, 1
            print(f"the run inside the namespace left no report (exit status {rc})")
    print(f"whole run inside the namespace: {elapsed:.1f} s")
    # What must hold outside once the network is gone.
    with open("/etc/hosts", "rb") as f:
        hosts_ok = hashlib.sha256(f.read()).hexdigest() == hosts_before
    certificates_ok = (sorted(os.listdir("/etc/ssl/certs")) if os.path.isdir("/etc/ssl/certs") else None) == certificates_before
    time.sleep(0.2)
    left = processes_with(token)
    for name, ok, detail in [
        ("outside: /etc/hosts untouched", hosts_ok, ""),
        ("outside: /etc/ssl/certs untouched", certificates_ok, ""),
        ("outside: no process left behind", not left, "\n".join(left)),
    ]:
        print(f"{name} ... {'ok' if ok else 'FAIL'}{(chr(10) + detail) if detail else ''}")
        passed, failed = (passed + 1, failed) if ok else (passed, failed + 1)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and rc == 0 else 1


def main():
    if not network.in_namespace():
        return outside()
    passed, failed = inside()
    report = os.environ.get("STATION_SELFTEST_REPORT")
    if report:
        with open(report, "w") as f:
            json.dump({"passed": passed, "failed": failed}, f)
    else:
        print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
