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
import hashlib
import json
import math
import os
import re
import socket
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
        ]  # fmt: skip
        for entry, mode, check in cases:
            with self.subTest(entry=entry, mode=mode):
                self.fault(entry, mode)
                status, hdrs, body = http_get(STATIONS[entry].address, timeout=10)
                self.assertTrue(check(status, hdrs, body), (status, hdrs, body[:200]))
                NET.clear_fault(entry)
                self.assertEqual(http_get(STATIONS[entry].address)[0], 200, "cleared")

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
        self.assertEqual(socket.getaddrinfo("hostl.example", 80, socket.AF_INET)[0][4][0], "127.0.10.12")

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
        for entry, mode in [(3, "no-such-mode"), (3, "drop-after:soon"), (3, "mms-close"), (99, "refused")]:
            with self.subTest(entry=entry, mode=mode):
                with self.assertRaises(ValueError):
                    NET.set_fault(entry, mode)
        self.assertEqual(NET.status()["faults"], {})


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
    time.sleep(0.2)
    left = processes_with(token)
    for name, ok, detail in [
        ("outside: /etc/hosts untouched", hosts_ok, ""),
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
