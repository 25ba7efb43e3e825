"""Streams and stream descriptions a hostile server sends in place of a station's stream: ASF whose header
objects hold hostile fields (huge counts and sizes, titles in the content description), the same over MMS
over HTTP with odd chunk framing, MP3 with ICY metadata of odd lengths and hostile titles, session
descriptions (SDP), HLS and DASH manifests and concat scripts naming what a player must never open, and
bytes that start like a known format and go on as garbage.

Each maker returns a Media: the content type, extra headers, the body as parts with the pause after each
(a stream goes out at about its own pace after a first burst), and the variant for the statistics."""

import struct
from dataclasses import dataclass, field

from station_network import asf_live
from station_network.hostile import media_assets as ma
from station_network.hostile import texts

BURST_SECONDS = 3.0
STREAM_SECONDS = 20.0  # what a playing answer lasts at most
MAX_STREAM_BYTES = 4 * 1024 * 1024


@dataclass
class Media:
    content_type: str | None
    parts: list  # [(bytes, seconds to wait after it)]
    variant: str
    headers: list = field(default_factory=list)  # [(name, value)] as text


def _utf16(text):
    return text.encode("utf-16-le", "surrogatepass") + b"\x00\x00"


def _lie(rng, true_value, bits):
    """`true_value` most of the time; otherwise a value chosen to hurt a reader that trusts it."""
    top = (1 << bits) - 1
    if rng.random() < 0.75:
        return true_value & top
    return rng.choice([0, 1, top, top // 2 + 1, true_value + 1, max(true_value - 1, 0), true_value * 1000]) & top


def _content_description(rng, title, png):
    fields = [title(), texts.title(rng, png), texts.title(rng, png), texts.title(rng, png), ""]
    encoded = [_utf16(f)[: rng.choice([65535, 65535, 4096, 3])] for f in fields]
    lengths = [_lie(rng, len(e), 16) for e in encoded]
    return struct.pack("<5H", *lengths) + b"".join(encoded)


def _extended_content(rng, title):
    names = ["Title", "WM/AlbumTitle", "WM/Picture", "icy-title", "WM/Genre", "WM/Lyrics", "WM/Text"]
    descriptors = []
    for _ in range(rng.choice([1, 3, 200])):
        name = _utf16(rng.choice(names))
        kind = rng.choice([0, 0, 1, 2, 3, 4, 5, 9999])
        value = _utf16(title()) if kind == 0 else rng.randbytes(rng.choice([0, 1, 8, 5000]))
        descriptors.append(
            struct.pack("<H", _lie(rng, len(name), 16)) + name
            + struct.pack("<HH", kind, _lie(rng, len(value) & 0xFFFF, 16)) + value
        )  # fmt: skip
    return struct.pack("<H", _lie(rng, len(descriptors), 16)) + b"".join(descriptors)


def _edit_file_properties(rng, body):
    body = bytearray(body)
    choice = rng.randrange(4)
    if choice == 0:  # minimum and maximum packet size apart, or nonsense
        struct.pack_into("<II", body, 68, rng.choice([0, 1, 0xFFFFFFFF, 1600]), rng.choice([0, 16, 0xFFFFFFFF]))
    elif choice == 1:  # the number of packets, the play length, the preroll
        struct.pack_into("<QQQQ", body, 32, *(rng.getrandbits(64) for _ in range(4)))
    elif choice == 2:  # flags: seekable, not broadcast
        struct.pack_into("<I", body, 64, rng.getrandbits(32))
    else:
        struct.pack_into("<I", body, 76, rng.choice([0, 0xFFFFFFFF]))  # maximum bit rate
    return bytes(body)


def _edit_stream_properties(rng, body):
    body = bytearray(body)
    # type-specific and error-correction data lengths, the stream number and its flags
    struct.pack_into("<II", body, 48, rng.choice([0, 18, 0xFFFF, 0xFFFFFFFF]), rng.choice([0, 8, 0xFFFFFFFF]))
    if rng.random() < 0.3:
        struct.pack_into("<H", body, 56, rng.getrandbits(16))
    if rng.random() < 0.3 and len(body) > 78 + 18:
        # WAVEFORMATEX: channels, sample rate, bytes a second, block align, bits, extra size
        struct.pack_into("<HIIHHH", body, 80, *(rng.getrandbits(b) for b in (16, 32, 32, 16, 16, 16)))
    return bytes(body)


def asf_header(rng, asset, title, png):
    """A header made from the asset's, with hostile objects and sizes; (header bytes, what was done)."""
    objects = list(asset.objects)
    done = []
    kept = [(g, b) for g, b in objects if g not in (ma.CONTENT_DESCRIPTION_GUID, ma.EXTENDED_CONTENT_GUID)]
    objects = kept
    if rng.random() < 0.85:
        at = rng.randrange(len(objects) + 1)
        objects.insert(at, (ma.CONTENT_DESCRIPTION_GUID, _content_description(rng, title, png)))
        done.append("title")
    if rng.random() < 0.35:
        objects.insert(rng.randrange(len(objects) + 1), (ma.EXTENDED_CONTENT_GUID, _extended_content(rng, title)))
        done.append("tags")
    edits = {ma.FILE_PROPERTIES_GUID: _edit_file_properties, ma.STREAM_PROPERTIES_GUID: _edit_stream_properties}
    if rng.random() < 0.3:
        guid = rng.choice(list(edits))
        objects = [(g, edits[g](rng, b) if g == guid else b) for g, b in objects]
        done.append("properties")
    if rng.random() < 0.15:
        many = rng.choice([100, 2000])
        small = struct.pack("<5H", 8, 0, 0, 0, 0) + _utf16("abc")
        objects += [(ma.CONTENT_DESCRIPTION_GUID, small)] * many
        done.append("many-objects")
    if rng.random() < 0.15:
        objects.insert(rng.randrange(len(objects) + 1), (rng.randbytes(16), rng.randbytes(rng.choice([0, 7, 3000]))))
        done.append("unknown-object")
    lie_sizes = rng.random() < 0.2
    serialized = b""
    for guid, body in objects:
        size = len(body) + 24
        if lie_sizes and rng.random() < 0.3:
            size = _lie(rng, size, 64)
        serialized += guid + struct.pack("<Q", size) + body
    if lie_sizes:
        done.append("object-sizes")
    count, size = len(objects), len(serialized) + 30
    if rng.random() < 0.15:
        count, size = _lie(rng, count, 32), _lie(rng, size, 64)
        done.append("header-size")
    return ma.HEADER_GUID + struct.pack("<QIBB", size, count, 1, 2) + serialized, done


def _data_object(rng, asset, packets):
    header = bytearray(asset.data_header)
    struct.pack_into("<Q", header, 16, 50 + len(packets) * asset.packet_size)
    struct.pack_into("<Q", header, 40, _lie(rng, len(packets), 64))
    return bytes(header)


def _paced(blocks, seconds_each):
    """Blocks in order: the first BURST_SECONDS at once, then each at its own time."""
    parts, burst = [], int(BURST_SECONDS / seconds_each)
    for i, block in enumerate(blocks):
        parts.append((block, 0.0 if i < burst else seconds_each))
    return parts


def _hurt_packets(rng, asset, packets):
    if rng.random() < 0.8:
        return packets, ""
    how = rng.choice(["garbage", "cut", "flipped"])
    if how == "garbage":
        packets = packets[:10] + [rng.randbytes(asset.packet_size) for _ in range(5)] + packets[10:]
    elif how == "cut":
        packets = packets[:10] + [packets[10][: rng.randrange(1, asset.packet_size)]]
    else:
        for _ in range(rng.choice([1, 20, 500])):
            i = rng.randrange(len(packets))
            at = rng.randrange(len(packets[i]))
            packets[i] = packets[i][:at] + bytes([rng.getrandbits(8)]) + packets[i][at + 1 :]
    return packets, "-" + how


def asf(rng, assets, title, png):
    asset = assets.asf
    header, done = asf_header(rng, asset, title, png)
    packets, hurt = _hurt_packets(rng, asset, list(asset.packets))
    parts = [(header + _data_object(rng, asset, packets), 0.0)] + _paced(packets, asset.seconds_per_packet)
    return Media(rng.choice(["video/x-ms-asf", "application/octet-stream", "audio/x-ms-wma", None]), parts,
                 "asf[" + ",".join(done) + "]" + hurt)  # fmt: skip


MMS_HEADERS = [
    ("Server", "Cougar/9.01.01.3814"),
    ("Cache-Control", "no-cache"),
    ("Supported", "com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.predstrm"),
]


def _chunk(rng, kind, payload, seq, flags=0):
    # A chunk's length has 16 bits: a larger header can only be sent with a length that lies.
    if rng.random() < 0.9 and len(payload) + 8 <= 0xFFFF:
        return asf_live.mmsh_chunk(kind, payload, seq, flags)
    length = _lie(rng, len(payload) + 8, 16)
    return struct.pack("<HHIHH", kind, length, seq & 0xFFFFFFFF, flags, _lie(rng, length, 16)) + payload


def mmsh(rng, assets, title, png, play):
    """MMS over HTTP: the describe answer (the header chunk) or, for `play`, the header and data chunks."""
    asset = assets.asf
    header, done = asf_header(rng, asset, title, png)
    packets, hurt = _hurt_packets(rng, asset, list(asset.packets))
    headers = MMS_HEADERS + [("Pragma", f"no-cache,client-id={rng.getrandbits(31)},features=\"broadcast\"")]
    first = _chunk(rng, asf_live.CHUNK_HEADER, header + _data_object(rng, asset, packets), 0, 0x0C00)
    if not play:
        variant = "mmsh-describe[" + ",".join(done) + "]"
        return Media("application/vnd.ms.wms-hdr.asfv1", [(first, 0.0)], variant, headers)
    chunks = [_chunk(rng, asf_live.CHUNK_DATA, asf_live.strip_padding(p), i) for i, p in enumerate(packets)]
    if rng.random() < 0.1:  # a new header in the middle, as a server switching streams sends
        chunks.insert(5, _chunk(rng, asf_live.CHUNK_HEADER, header, 0, 0x0C00))
    if rng.random() < 0.1:
        chunks.insert(3, struct.pack("<HH", rng.choice([0x4324, 0x5824, 0]), rng.getrandbits(16)) + rng.randbytes(64))
    chunks.append(asf_live.mmsh_end_chunk(rng.choice([0, 1])))
    parts = [(first, 0.0)] + _paced(chunks, asset.seconds_per_packet)
    return Media("application/x-mms-framed", parts, "mmsh-play[" + ",".join(done) + "]" + hurt, headers)


def _icy_block(rng, title, png):
    fields = [f"StreamTitle='{title()}';"]
    if rng.random() < 0.3:
        fields.append(f"StreamUrl='{rng.choice(['file:///etc/passwd', 'http://10.66.0.1/', png])}';")
    text = texts.encode(rng, "".join(fields))
    shape = rng.random()
    if shape < 0.1:
        text = text.replace(b"';", b"")  # the quote never closed
    if shape > 0.95:
        return b"\xff" + text[:4080].ljust(4080, b"\x00")  # as long as a block can be
    blocks = min((len(text) + 15) // 16, 255)
    if rng.random() < 0.1:
        blocks = rng.choice([0, 255, max(blocks - 1, 0)])
    return bytes([blocks]) + text[: blocks * 16].ljust(blocks * 16, b"\x00")


def icy(rng, assets, title, png):
    """MP3 with ICY metadata: a block every `metaint` bytes, as a Shoutcast server sends to a client that
    asks for it (and here also to one that does not)."""
    metaint = rng.choice([1, 15, 16, 255, 1024, 8192, 16000, 16000, 65536])
    stated = rng.choice([str(metaint)] * 6 + ["0", "-1", "99999999999", "abc", ""])
    headers = [("icy-metaint", stated), ("icy-name", texts.encode(rng, title()).decode("latin-1")),
               ("icy-genre", "<b>Talk</b>"), ("icy-url", rng.choice(["file:///etc/passwd", "http://10.66.0.1/"])),
               ("icy-br", rng.choice(["64", "-1", "99999999999"])), ("icy-pub", "1")]  # fmt: skip
    if rng.random() < 0.3:
        headers.append(("icy-description", texts.encode(rng, title()).decode("latin-1")))
    audio = assets.mp3
    out, at = [], 0
    rate = assets.mp3_bytes_per_second
    budget = int(rate * STREAM_SECONDS)
    size = 0
    while at < min(len(audio), budget) and size < MAX_STREAM_BYTES:
        out.append(audio[at : at + metaint])
        at += metaint
        out.append(_icy_block(rng, title, png) if rng.random() < 0.5 else b"\x00")
        size += len(out[-1]) + len(out[-2])
    stream = b"".join(out)
    second = max(rate, 1)
    blocks = [stream[i : i + second // 4] for i in range(0, len(stream), second // 4)]
    return Media(rng.choice(["audio/mpeg", "audio/aacp", "application/octet-stream"]), _paced(blocks, 0.25),
                 f"icy[metaint={metaint}]", headers)  # fmt: skip


def mpegts(rng, assets, title, png):
    return Media(rng.choice(["video/mp2t", "application/octet-stream"]), [(assets.ts, 0.0)], "ts-segment")


SIGNATURES = (b"ID3\x04\x00", ma.HEADER_GUID, b"OggS\x00", b"fLaC", b"RIFF\xff\xff\xff\xffWAVE", b"\x1a\x45\xdf\xa3",
              b"\x00\x00\x00\x18ftypmp42", b"FLV\x01\x05", b"\xff\xf1", b"\xff\xfb\x90", b"#EXTM3U\n", b"[playlist]",
              b"<?xml version=\"1.0\"?><MPD", b"v=0\r\n", b"PK\x03\x04", b"\x1f\x8b\x08")  # fmt: skip


def garbage(rng, assets, title, png):
    start = rng.choice(SIGNATURES)
    return Media(rng.choice(["application/octet-stream", "audio/mpeg", "video/x-ms-asf", None]),
                 [(start + rng.randbytes(rng.choice([0, 100, 4096, 65536, 1 << 20])), 0.0)], "garbage")  # fmt: skip


def sdp(rng, ref, title, conn):
    """A session description: RTP to receive at addresses and ports of the description's choosing."""
    lines = ["v=0", f"o=- {rng.getrandbits(32)} 0 IN IP4 {conn}", f"s={title()}", f"c=IN IP4 {conn}", "t=0 0"]
    for _ in range(rng.choice([1, 1, 2, 40])):
        port = rng.choice([5004, 5004, 0, 1, 65535, 19351, 80])
        kind = rng.choice(["audio", "audio", "video", "application"])
        if rng.random() < 0.5:
            lines += [f"m={kind} {port} RTP/AVP 14", "a=rtpmap:14 MPA/90000"]
        else:
            lines += [f"m={kind} {port} RTP/AVP 96", "a=rtpmap:96 mpeg4-generic/44100/1",
                      "a=fmtp:96 streamtype=5;mode=AAC-hbr;config=1208;sizelength=13"]  # fmt: skip
        if rng.random() < 0.5:
            lines.append(f"a=control:{ref()}")
        if rng.random() < 0.2:
            lines.append(f"a=source-filter: incl IN IP4 * {conn}")
    return "\r\n".join(lines) + "\r\n"


def hls(rng, ref, title):
    master = rng.random() < 0.3
    lines = ["#EXTM3U", f"#EXT-X-VERSION:{rng.choice([3, 7, 99])}"]
    if master:
        for _ in range(rng.choice([1, 2, 20])):
            if rng.random() < 0.3:
                lines.append(f'#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",NAME="{title()}",URI="{ref()}"')
            lines += [f"#EXT-X-STREAM-INF:BANDWIDTH={rng.choice([1, 64000, 2**40])}", ref()]
        return "\n".join(lines) + "\n", "hls-master"
    lines += ["#EXT-X-TARGETDURATION:2", f"#EXT-X-MEDIA-SEQUENCE:{rng.choice([0, 2**63])}"]
    if rng.random() < 0.25:
        lines.append(f'#EXT-X-KEY:METHOD=AES-128,URI="{ref()}",IV=0x{rng.getrandbits(128):032x}')
    if rng.random() < 0.2:
        lines.append(f'#EXT-X-MAP:URI="{ref()}"')
    for _ in range(rng.choice([1, 3, 10, 500])):
        lines += [f"#EXTINF:{rng.choice(['2.0', '0', '-1', '1e308'])},{title()}", ref()]
    if rng.random() < 0.5:
        lines.append("#EXT-X-ENDLIST")
    return "\n".join(lines) + "\n", "hls-media"


def dash(rng, ref, title):
    segments = rng.random() < 0.5
    representation = (
        f'<SegmentList duration="2"><Initialization sourceURL="{ref()}"/>'
        + "".join(f'<SegmentURL media="{ref()}"/>' for _ in range(rng.choice([1, 3, 50])))
        + "</SegmentList>"
        if segments
        else f'<SegmentTemplate initialization="{ref()}" media="{ref()}$Number$" startNumber="1" duration="2" '
        'timescale="1"/>'
    )
    text = (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT20S" '
        'minBufferTime="PT1S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">\n'
        f"<ProgramInformation><Title>{title()}</Title></ProgramInformation>\n"
        f"<BaseURL>{ref()}</BaseURL>\n"
        '<Period><AdaptationSet mimeType="audio/mp4" segmentAlignment="true">'
        f'<Representation id="a" bandwidth="64000" codecs="mp4a.40.2" audioSamplingRate="44100">{representation}'
        "</Representation></AdaptationSet></Period>\n</MPD>\n"
    )
    return text, "dash-list" if segments else "dash-template"


def concat(rng, ref, title):
    lines = ["ffconcat version 1.0"]
    for _ in range(rng.choice([1, 2, 5])):
        lines.append(f"file '{ref()}'")
        if rng.random() < 0.3:
            lines.append(f"file_packet_metadata title={title()}")
    return "\n".join(lines) + "\n", "concat"


DESCRIPTION_TYPES = {
    "sdp": ["application/sdp", "text/plain", "application/octet-stream", None],
    "hls": ["application/vnd.apple.mpegurl", "audio/mpegurl", "text/plain", None],
    "dash": ["application/dash+xml", "text/xml", None],
    "concat": ["text/plain", "application/octet-stream", None],
}
