"""MP3 radio streams for the title faults, as Shoutcast and Icecast servers send them: songs (each a tone of
its own) encoded once into the run folder and sent at their own rate after a one-second burst, with the
song now on air named in band (ICY metadata, to a client that asks for it with `Icy-MetaData: 1`), or with
an ID3 tag in front of the sound."""

import asyncio
import os
import time

from station_network.asf_live import FFMPEG, die_with_parent

BYTES_PER_SECOND = 4000  # 32 kbit/s
ICY_INTERVAL = 1000  # bytes of sound between two title blocks: a quarter of a second
BURST_SECONDS = 1.0
STREAM_SECONDS = 180  # then the stream ends
ID3_TITLE_LENGTH = 1_000_000


async def encode(path, songs, tag_title=None):
    """Encodes `songs` ([(tone Hz, seconds)], the last one lasting to the end of the stream) into an MP3
    file at `path`, with `tag_title` in its ID3 tag (none without); returns its bytes."""
    argv = [FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    rest = STREAM_SECONDS - sum(seconds for _hz, seconds in songs[:-1])
    for i, (hz, seconds) in enumerate(songs):
        duration = seconds if i < len(songs) - 1 else rest
        argv += ["-f", "lavfi", "-i", f"sine=frequency={hz:g}:sample_rate=22050:duration={duration:g}"]
    argv += ["-filter_complex", "".join(f"[{i}:a]" for i in range(len(songs))) + f"concat=n={len(songs)}:v=0:a=1"]
    if tag_title is None:
        argv += ["-id3v2_version", "0"]
    else:
        tags = path + ".tags"  # too long for a command line
        with open(tags, "w", encoding="utf-8") as f:
            f.write(f";FFMETADATA1\ntitle={tag_title}\n")
        argv += ["-i", tags, "-map_metadata", str(len(songs))]
    argv += ["-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0", path]
    proc = await asyncio.create_subprocess_exec(*argv, stdin=asyncio.subprocess.DEVNULL,
                                                stderr=asyncio.subprocess.PIPE, preexec_fn=die_with_parent)
    _out, err = await proc.communicate()
    if proc.returncode != 0:
        raise RuntimeError(f"ffmpeg could not make {os.path.basename(path)}: {err.decode(errors='replace')}")
    with open(path, "rb") as f:
        return f.read()


def id3_length(data):
    """The length of an ID3v2 tag at the start of `data` (0 without one): it goes out with the burst."""
    if len(data) < 10 or not data.startswith(b"ID3"):
        return 0
    size = 10 + (10 if data[5] & 0x10 else 0)
    for i in range(6, 10):
        size += (data[i] & 0x7F) << (7 * (9 - i))
    return min(size, len(data))


def icy_block(title):
    """One ICY metadata block: a length byte counting sixteens, then the text padded with NULs; an empty
    title is the empty block."""
    if title is None:
        return b"\x00"
    text = b"StreamTitle='" + title + b"';"
    sixteens = min((len(text) + 15) // 16, 255)
    return bytes([sixteens]) + text[: sixteens * 16].ljust(sixteens * 16, b"\x00")


async def paced(data, titles, icy):
    """The stream's bytes: the tag and a second at once, then in real time. With `icy`, a title block after
    every ICY_INTERVAL bytes of sound, naming the title of `titles` ([(second of the sound, bytes)], the
    latest whose second has come) when it changed since the last one named, else empty."""
    start = time.monotonic()
    head = id3_length(data)
    sent = 0
    in_block = 0
    said = None
    while sent < len(data):
        due = min(len(data), head + int(BYTES_PER_SECOND * (BURST_SECONDS + time.monotonic() - start)))
        out = []
        while sent < due:
            if not icy:
                out.append(data[sent:due])
                sent = due
                break
            take = min(due - sent, ICY_INTERVAL - in_block)
            out.append(data[sent : sent + take])
            sent += take
            in_block += take
            if in_block < ICY_INTERVAL:
                continue
            in_block = 0
            second = (sent - head) / BYTES_PER_SECOND
            title = next((t for at, t in reversed(titles) if second >= at), None)
            out.append(icy_block(title if title != said else None))
            said = title
        if out:
            yield b"".join(out)
        await asyncio.sleep(0.05)
