"""Live ASF sources: one FFmpeg encoder per station, its packets handed to every connected client.

The encoder writes `-f asf_stream`, which frames its output as MMS-over-HTTP chunks ($H header, $D data).
We take the chunks apart: the ASF header (with the data object header) and the data packets.  A client of
plain HTTP ASF gets header + packets as they are; an MMS-over-HTTP client gets them re-framed (mmsh_chunk)
with its own sequence numbers.  Each client starts with the header and the last second of packets, then
follows the live packets.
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


class Subscriber:
    def __init__(self, source):
        self.source = source
        self.queue = asyncio.Queue(CLIENT_QUEUE_PACKETS)
        self.overflowed = False

    async def start(self, timeout=10.0):
        """Waits for the encoder's header; returns (header, burst packets)."""
        await asyncio.wait_for(self.source.header_ready.wait(), timeout)
        return self.source.header, [p for _, p in self.source.recent]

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
        self.recent = collections.deque()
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

    def subscribe(self):
        sub = Subscriber(self)
        self.subscribers.add(sub)
        return sub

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

    def _publish(self, packet):
        now = time.monotonic()
        self.packets += 1
        if self.packet_after is None:
            self.packet_after = now - self.created
        self.recent.append((now, packet))
        while len(self.recent) > 2 and now - self.recent[0][0] > BURST_SECONDS:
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
