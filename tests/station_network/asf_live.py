"""Live ASF sources: one FFmpeg encoder per station, its packets handed to every connected client.

The encoder writes `-f asf_stream`, which frames its output as MMS-over-HTTP chunks ($H header, $D data).
We take the chunks apart: the ASF header (with the data object header) and the data packets.  A client of
plain HTTP ASF gets header + packets as they are; an MMS-over-HTTP client gets them re-framed (mmsh_chunk)
with its own sequence numbers.  Each client starts with the header and the last second of packets, then
follows the live packets (a video stream's burst starts at its latest key frame).
"""

import asyncio
import collections
import ctypes
import os
import signal
import struct
import time

CHUNK_HEADER = 0x4824  # "$H"
CHUNK_DATA = 0x4424  # "$D"
CHUNK_END = 0x4524  # "$E"

BURST_SECONDS = 1.0
VIDEO_BURST_SECONDS = 3.0  # with a key frame every second, the burst starts 2-3 s back
CLIENT_QUEUE_PACKETS = 256  # a client that falls this far behind is dropped
AUDIO_PACKET_SIZE = 1600  # about 0.3 s of 32 kbit/s sound per packet
VIDEO_PACKET_SIZE = 3200

FFMPEG = "/usr/bin/ffmpeg"

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_parent(sig=signal.SIGTERM):
    """preexec_fn: the child gets `sig` when the process that started it dies."""
    _libc.prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0)


def audio_encoder_argv(tone_hz, title):
    return [
        FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error",
        "-re", "-f", "lavfi", "-i", f"sine=frequency={tone_hz:g}:sample_rate=22050",
        "-ac", "1", "-c:a", "wmav2", "-b:a", "32k",
        "-metadata", f"title={title}",
        "-f", "asf_stream", "-packet_size", str(AUDIO_PACKET_SIZE), "-flush_packets", "1", "pipe:1",
    ]  # fmt: skip


def video_encoder_argv(tone_hz, title):
    return [
        FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error",
        "-re", "-f", "lavfi", "-i", "testsrc2=size=320x176:rate=15",
        "-re", "-f", "lavfi", "-i", f"sine=frequency={tone_hz:g}:sample_rate=22050",
        "-map", "0:v", "-map", "1:a",
        "-c:v", "wmv2", "-b:v", "256k", "-g", "15",
        "-c:a", "wmav2", "-ac", "1", "-b:a", "32k",
        "-metadata", f"title={title}",
        "-f", "asf_stream", "-packet_size", str(VIDEO_PACKET_SIZE), "-flush_packets", "1", "pipe:1",
    ]  # fmt: skip


def mmsh_chunk(kind, payload, seq, flags=0):
    """One MMS-over-HTTP chunk: type, length, then the 8-byte extension (sequence, flags, length again)."""
    length = len(payload) + 8
    return struct.pack("<HHIHH", kind, length, seq & 0xFFFFFFFF, flags, length) + payload


def mmsh_end_chunk(reason=0):
    # $E carries a 4-byte extension and no body.
    return struct.pack("<HHI", CHUNK_END, 4, reason)


def strip_padding(packet):
    """MMS servers may leave out the zero padding at the end of a data packet; the client pads it back."""
    stripped = packet.rstrip(b"\x00")
    return stripped if stripped else packet[:1]


STREAM_PROPERTIES_GUID = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
VIDEO_MEDIA_GUID = bytes.fromhex("c0ef19bc4d5bcf11a8fd00805f5c442b")
_VAR_SIZE = (0, 1, 2, 4)  # the ASF "length type" codes


def video_stream_numbers(header):
    """Stream numbers of the video streams named by an ASF header."""
    numbers = set()
    at = header.find(STREAM_PROPERTIES_GUID)
    while at >= 0:
        if header[at + 24 : at + 40] == VIDEO_MEDIA_GUID and len(header) >= at + 74:
            numbers.add(struct.unpack_from("<H", header, at + 72)[0] & 0x7F)
        at = header.find(STREAM_PROPERTIES_GUID, at + 16)
    return numbers


def _walk(packet):
    """Takes an ASF data packet apart: (offset of its 4-byte send time, [(offset of the stream-number byte,
    stream number, key frame flag, offset into the media object, offset of the replicated data, its length)
    for each payload]).  What cannot be read is left out."""
    payloads = []
    send_at = None
    try:
        p = 0
        if packet[0] & 0x80:  # error correction data
            p = 1 + (packet[0] & 0x0F)
        flags, props = packet[p], packet[p + 1]
        p += 2
        p += _VAR_SIZE[(flags >> 5) & 3] + _VAR_SIZE[(flags >> 1) & 3] + _VAR_SIZE[(flags >> 3) & 3]
        send_at = p
        p += 6  # send time, duration
        rep_size, off_size, obj_size = _VAR_SIZE[props & 3], _VAR_SIZE[(props >> 2) & 3], _VAR_SIZE[(props >> 4) & 3]
        multiple = flags & 1
        count, len_size = 1, 0
        if multiple:
            count, len_size = packet[p] & 0x3F, _VAR_SIZE[(packet[p] >> 6) & 3]
            p += 1

        def var(size):
            nonlocal p
            value = int.from_bytes(packet[p : p + size], "little")
            p += size
            return value

        for _ in range(count):
            at = p
            number = packet[p]
            p += 1 + obj_size
            offset = var(off_size)
            replicated = var(rep_size)
            if replicated == 1:  # compressed payloads: not written by FFmpeg, not followed here
                break
            if p + replicated > len(packet):
                break
            payloads.append((at, number & 0x7F, bool(number & 0x80), offset, p, replicated))
            p += replicated
            if not multiple:
                break
            length = var(len_size)  # (not `p += var(...)`: var moves p itself)
            p += length
    except IndexError:
        pass
    return send_at, payloads


def _payloads(packet):
    """(offset of the stream-number byte, stream number, key frame flag, offset into the media object) for
    each payload of an ASF data packet."""
    for at, number, key, offset, _rep_at, _rep_len in _walk(packet)[1]:
        yield at, number, key, offset


def key_frame_starts(packet):
    """Stream numbers whose key frame begins in this ASF data packet (a decoder can start there)."""
    return {number for _, number, key, offset in _payloads(packet) if key and offset == 0}


UNUSED_STREAM = 0x7F


def hide_before_key_frame(packet, streams):
    """The packet with the payloads of `streams` that come before their key frame renumbered to a stream
    the header does not have, so that a demuxer skips them: a client starting here then decodes the key
    frame first, not the end of the frame before it."""
    out = bytearray(packet)
    for at, number, key, offset in _payloads(packet):
        if number in streams:
            if key and offset == 0:
                break
            out[at] = UNUSED_STREAM
    return bytes(out)


class Subscriber:
    def __init__(self, source):
        self.source = source
        self.queue = asyncio.Queue(CLIENT_QUEUE_PACKETS)
        self.overflowed = False

    async def next_packet(self):
        """The next live packet, or None when the source has ended (or this client fell behind)."""
        return await self.queue.get()

    def close(self):
        self.source.subscribers.discard(self)


class LiveSource:
    """One running encoder and the clients that listen to it."""

    def __init__(self, name, argv, log_path):
        self.name = name
        self.argv = argv
        self.log_path = log_path
        self.header = None
        self.header_ready = asyncio.Event()
        self.recent = collections.deque()  # (arrival time, packet, starts a video key frame)
        self.video_streams = set()
        self.subscribers = set()
        self.process = None
        self.packets = 0
        self.restarts = 0
        self._task = None
        self._stopping = False
        self.created = time.monotonic()
        self.header_after = None  # seconds from start to the first header, and to the first packet
        self.packet_after = None

    async def start(self):
        self._task = asyncio.create_task(self._run(), name=f"encoder-{self.name}")

    async def join(self, timeout=10.0):
        """A new client: waits for the header, then returns (subscriber, header, burst packets).  Nothing
        awaits between taking the burst and joining, so no packet is both in the burst and in the queue."""
        if not self.header_ready.is_set():
            await asyncio.wait_for(self.header_ready.wait(), timeout)
        sub = Subscriber(self)
        self.subscribers.add(sub)
        return sub, self.header, self.burst()

    async def stop(self):
        self._stopping = True
        if self.process and self.process.returncode is None:
            try:
                self.process.terminate()
            except ProcessLookupError:
                pass
            try:
                await asyncio.wait_for(self.process.wait(), 2)
            except asyncio.TimeoutError:
                self.process.kill()
                await self.process.wait()
        if self._task:
            self._task.cancel()
            try:
                await self._task
            except (asyncio.CancelledError, Exception):
                pass
        self._end_subscribers()

    def _end_subscribers(self):
        for sub in list(self.subscribers):
            try:
                sub.queue.put_nowait(None)
            except asyncio.QueueFull:
                sub.overflowed = True
        self.subscribers.clear()

    async def _run(self):
        delay = 0.2
        while not self._stopping:
            started = time.monotonic()
            try:
                await self._run_once()
            except OSError as e:  # cannot start it at all: say so in its log, try again later
                with open(self.log_path, "a") as log:
                    log.write(f"cannot run {self.argv[0]}: {e}\n")
            if self._stopping:
                return
            # The encoder died: clients of the old stream end (they reconnect and get the new header).
            self.restarts += 1
            self.header = None
            self.header_ready.clear()
            self.recent.clear()
            self._end_subscribers()
            delay = 0.2 if time.monotonic() - started > 10 else min(delay * 2, 5.0)
            await asyncio.sleep(delay)

    async def _run_once(self):
        with open(self.log_path, "ab") as log:
            self.process = await asyncio.create_subprocess_exec(
                *self.argv,
                stdin=asyncio.subprocess.DEVNULL,
                stdout=asyncio.subprocess.PIPE,
                stderr=log,
                preexec_fn=die_with_parent,
            )
        out = self.process.stdout
        try:
            while True:
                head = await out.readexactly(4)
                kind, length = struct.unpack("<HH", head)
                body = await out.readexactly(length)
                if kind == CHUNK_HEADER:
                    self.header = body[8:]
                    self.video_streams = video_stream_numbers(self.header)
                    self.header_ready.set()
                    if self.header_after is None:
                        self.header_after = time.monotonic() - self.created
                elif kind == CHUNK_DATA:
                    self._publish(body[8:])
        except asyncio.IncompleteReadError:
            pass
        finally:
            if self.process.returncode is None:
                try:
                    self.process.kill()
                except ProcessLookupError:
                    pass
            await self.process.wait()

    def burst(self):
        """The packets a new client gets at once: the last second of sound.  For video, from the oldest key
        frame we hold (2-3 s back): a decoder starts on a key frame, and FFmpeg reads some 20 frames to
        size up a video stream before it plays anything, which would otherwise take seconds live."""
        if self.video_streams:
            for i, (_, _, key) in enumerate(self.recent):
                if key:
                    packets = [p for _, p, _ in list(self.recent)[i:]]
                    packets[0] = hide_before_key_frame(packets[0], self.video_streams)
                    return packets
        now = time.monotonic()
        return [p for t, p, _ in self.recent if now - t <= BURST_SECONDS] or [p for _, p, _ in self.recent][-2:]

    def recorded(self):
        """The packets a flood repeats: the last few seconds of sound (for video, from its oldest key frame)."""
        if self.video_streams:
            return self.burst()
        return [p for _, p, _ in self.recent]

    def _publish(self, packet):
        now = time.monotonic()
        self.packets += 1
        if self.packet_after is None:
            self.packet_after = now - self.created
        key = bool(self.video_streams & key_frame_starts(packet)) if self.video_streams else False
        self.recent.append((now, packet, key))
        keep = VIDEO_BURST_SECONDS if self.video_streams else max(BURST_SECONDS, FLOOD_LOOP_SECONDS)
        while len(self.recent) > 2 and now - self.recent[0][0] > keep:
            self.recent.popleft()
        for sub in list(self.subscribers):
            try:
                sub.queue.put_nowait(packet)
            except asyncio.QueueFull:
                # Too slow a reader: drop it rather than hold packets for it forever.
                sub.overflowed = True
                self.subscribers.discard(sub)
                while not sub.queue.empty():
                    sub.queue.get_nowait()
                sub.queue.put_nowait(None)

    def stats(self):
        return {
            "pid": self.process.pid if self.process else None,
            "running": bool(self.process and self.process.returncode is None),
            "header": self.header is not None,
            "packets": self.packets,
            "clients": len(self.subscribers),
            "restarts": self.restarts,
            "header_after": self.header_after,
            "packet_after": self.packet_after,
        }


# Streams for the flood faults: recorded packets sent again and again, faster than real time.

TIME_MASK = 0xFFFFFFFF
FLOOD_LOOP_SECONDS = 3.0  # how much of a station's recent sound a flood repeats
HIGH_RATE_BITRATE = "128k"
HIGH_RATE_PACKET_SIZE = 3200


def object_times(packet):
    """Presentation times (ms) of the media objects in an ASF data packet, from their replicated data."""
    return [
        struct.unpack_from("<I", packet, rep_at + 4)[0]
        for _, _, _, _, rep_at, rep_len in _walk(packet)[1]
        if rep_len >= 8
    ]


def starts_an_object(packet):
    payloads = _walk(packet)[1]
    return bool(payloads) and payloads[0][3] == 0


class LoopedPackets:
    """A run of packets that can be played over and over: it is cut where media objects begin (so no round
    starts inside a frame), and each round's send times and presentation times are moved on by the run's
    length, so a demuxer sees time going steadily forward.  `cut=False` keeps the run's start as it is (a
    video burst starts at its key frame, with what comes before it in that packet hidden)."""

    def __init__(self, packets, cut=True):
        packets = list(packets)
        if not packets:
            raise ValueError("no packets to loop")
        starts = [i for i, p in enumerate(packets) if starts_an_object(p) or (i == 0 and not cut)]
        first = starts[0] if starts else 0
        last = starts[-1] if len(starts) > 1 else len(packets)
        self.packets = packets[first:last]
        times = [t for p in self.packets for t in object_times(p)]
        if last < len(packets) and object_times(packets[last]) and times:
            self.span = (object_times(packets[last])[0] - times[0]) & TIME_MASK
        else:
            self.span = self._span_from_steps(times)
        self.first_time = times[0] if times else 0
        self.last_time = times[-1] if times else 0
        # Where each packet's time fields are: (packet index, send time offset, [presentation time offsets]).
        self._fields = []
        for p in self.packets:
            send_at, payloads = _walk(p)
            self._fields.append((send_at, [rep_at + 4 for _, _, _, _, rep_at, rep_len in payloads if rep_len >= 8]))

    @staticmethod
    def _span_from_steps(times):
        distinct = sorted(set(times))
        steps = [b - a for a, b in zip(distinct, distinct[1:]) if b > a]
        step = min(steps) if steps else 100
        return (distinct[-1] - distinct[0] + step) if distinct else step

    def offsets(self, shift):
        """This run's packets with `shift` ms added to every time in them."""
        for packet, (send_at, time_ats) in zip(self.packets, self._fields):
            out = bytearray(packet)
            if send_at is not None:
                struct.pack_into("<I", out, send_at, (struct.unpack_from("<I", out, send_at)[0] + shift) & TIME_MASK)
            for at in time_ats:
                struct.pack_into("<I", out, at, (struct.unpack_from("<I", out, at)[0] + shift) & TIME_MASK)
            yield bytes(out)

    def packet_times(self):
        """Each packet's first presentation time relative to the run's start (ms), for pacing."""
        result = []
        for p in self.packets:
            t = object_times(p)
            result.append(((t[0] - self.first_time) & TIME_MASK) if t else (result[-1] if result else 0))
        return result


class Framer:
    """Frames a client's header and packets: as they are for plain HTTP ASF, or as MMS-over-HTTP chunks
    with the client's own sequence numbers (counting up from 0) and without the packets' zero padding."""

    def __init__(self, mmsh):
        self.mmsh = mmsh
        self.seq = 0

    def header(self, header):
        return mmsh_chunk(CHUNK_HEADER, header, 0, 0x0C00) if self.mmsh else header

    def packet(self, packet):
        if not self.mmsh:
            return packet
        chunk = mmsh_chunk(CHUNK_DATA, strip_padding(packet), self.seq)
        self.seq += 1
        return chunk


def high_rate_encoder_argv(tone_hz, seconds, title):
    """SECONDS of the station's tone at 128 kbit/s, encoded as fast as FFmpeg can (no -re)."""
    return [
        FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error",
        "-f", "lavfi", "-i", f"sine=frequency={tone_hz:g}:sample_rate=22050:duration={seconds:g}",
        "-ac", "1", "-c:a", "wmav2", "-b:a", HIGH_RATE_BITRATE,
        "-metadata", f"title={title}",
        "-f", "asf_stream", "-packet_size", str(HIGH_RATE_PACKET_SIZE), "pipe:1",
    ]  # fmt: skip


class RecordedStream:
    """An encoder's whole output kept in the run folder: the ASF header in memory, the data packets (all
    of one size) in a file, and the first seconds of them as a LoopedPackets to go on with live."""

    def __init__(self, header, path, packet_size, count, loop, end_time):
        self.header = header
        self.path = path
        self.packet_size = packet_size
        self.count = count
        self.loop = loop
        self.end_time = end_time  # presentation time (ms) just after the last packet's sound

    @property
    def size(self):
        return len(self.header) + self.packet_size * self.count

    def read_packets(self, batch=256):
        """Lists of up to `batch` packets, read from the file in order."""
        with open(self.path, "rb") as f:
            while data := f.read(self.packet_size * batch):
                yield [data[i : i + self.packet_size] for i in range(0, len(data), self.packet_size)]


def record_stream(raw_path, packets_path):
    """Splits an encoder's `-f asf_stream` output file into header and packets (blocking: run it in a
    thread).  The packets go to `packets_path`, padded to the header's packet size."""
    header = None
    count = 0
    first = []
    last_times = []
    size = None
    with open(raw_path, "rb") as raw, open(packets_path, "wb") as out:
        while head := raw.read(4):
            if len(head) < 4:
                break
            kind, length = struct.unpack("<HH", head)
            body = raw.read(length)
            if len(body) < length:
                break
            if kind == CHUNK_HEADER:
                header = body[8:]
            elif kind == CHUNK_DATA:
                packet = body[8:]
                size = size or len(packet)
                packet = packet.ljust(size, b"\x00")
                out.write(packet)
                count += 1
                if len(first) < 32:
                    first.append(packet)
                last_times = object_times(packet) or last_times
    os.unlink(raw_path)
    if header is None or not count:
        raise RuntimeError("the encoder wrote no header or no packets")
    loop = LoopedPackets(first)
    step = loop.span // max(1, len({t for p in loop.packets for t in object_times(p)}))
    end_time = (last_times[-1] + step) if last_times else loop.first_time + loop.span
    return RecordedStream(header, packets_path, size, count, loop, end_time)
