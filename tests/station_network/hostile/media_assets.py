"""Real media the hostile answers are made from, so that an answer can play as far as its hostile part:
a tone in ASF (WMA, as the stations send), in MP3 (as a Shoutcast server sends, for ICY metadata), and
in MPEG-TS (an HLS segment). Made once by Debian's FFmpeg when the server starts. The ASF file is taken
apart into its header's objects, its data object's header and its packets, which the answers edit."""

import os
import struct
import subprocess

FFMPEG = "/usr/bin/ffmpeg"
TONE_HZ = 325  # between two stations' tones: the probe hears no station in it
SECONDS = 20

HEADER_GUID = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
DATA_GUID = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")
FILE_PROPERTIES_GUID = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
STREAM_PROPERTIES_GUID = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
CONTENT_DESCRIPTION_GUID = bytes.fromhex("3326b2758e66cf11a6d900aa0062ce6c")
EXTENDED_CONTENT_GUID = bytes.fromhex("40a4d0d207e3d21197f000a0c95ea850")
HEADER_EXTENSION_GUID = bytes.fromhex("b503bf5f2ea9cf118ee300c00c205365")
CODEC_LIST_GUID = bytes.fromhex("4052d1861d31d011a3a400a0c90348f6")

_RECIPES = {
    "tone.asf": ["-ac", "1", "-c:a", "wmav2", "-b:a", "32k", "-packet_size", "1600", "-f", "asf"],
    "tone.mp3": ["-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", "-write_xing", "0",
                 "-f", "mp3"],
    "tone.ts": ["-ac", "1", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"],
}  # fmt: skip


class Asf:
    """An ASF file taken apart: the header's objects as (GUID, body) pairs, the data object's header, the
    packets (all of one size) and the packets' play time."""

    def __init__(self, data):
        size = struct.unpack_from("<Q", data, 16)[0]
        count = struct.unpack_from("<I", data, 24)[0]
        self.objects = []
        at = 30
        for _ in range(count):
            guid = data[at : at + 16]
            length = struct.unpack_from("<Q", data, at + 16)[0]
            self.objects.append((guid, data[at + 24 : at + length]))
            at += length
        assert at == size, "the header's objects do not fill it"
        assert data[size : size + 16] == DATA_GUID, "no data object after the header"
        data_size = struct.unpack_from("<Q", data, size + 16)[0]
        self.data_header = data[size : size + 50]
        properties = dict(self.objects)[FILE_PROPERTIES_GUID]
        self.packet_size = struct.unpack_from("<I", properties, 68)[0]
        packets = data[size + 50 : size + data_size]
        self.packets = [packets[i : i + self.packet_size] for i in range(0, len(packets), self.packet_size)]
        self.seconds_per_packet = SECONDS / len(self.packets)


class Assets:
    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.files = {}
        for name, options in _RECIPES.items():
            path = os.path.join(folder, name)
            source = f"sine=frequency={TONE_HZ}:sample_rate={22050 if name == 'tone.asf' else 44100}:duration={SECONDS}"
            subprocess.run([FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source,
                            *options, "-y", path], check=True)  # fmt: skip
            with open(path, "rb") as f:
                self.files[name] = f.read()
        self.asf = Asf(self.files["tone.asf"])
        self.mp3 = self.files["tone.mp3"]
        self.ts = self.files["tone.ts"]
        # 64 kbit/s: how many bytes of MP3 make a second.
        self.mp3_bytes_per_second = len(self.mp3) // SECONDS
