"""How a hostile answer goes on the wire: its status line (HTTP/1.0 and 1.1, ICY, none at all, odd codes,
interim 1xx answers first), its headers (lying or doubled lengths, folded, without a colon, huge, many,
bare LF line ends), its body (chunked with odd chunk sizes, lengths that do not match, compressed with any
Content-Encoding, bombs among them), and its timing (a slow drip, an early close or reset, now and then a
stall that only the client's own timeout ends).

`frame` turns what an answer says into a Wire: the bytes to send with the pause after each, what to do at
the end, and the words for the statistics."""

import gzip
import threading
import zlib
from dataclasses import dataclass, field

try:
    import brotli  # Debian's python3-brotli
except ImportError:  # then no answer is brotli-compressed
    brotli = None

STALL_SECONDS = 40.0  # a stalled answer is held this long at most, if the client stays
DRIP_SECONDS = 6.0  # a drip lasts at most this long; the rest then goes at once
MAX_HEAD_PARTS = 20000


@dataclass
class Wire:
    parts: list  # [(bytes, seconds to wait after it)]
    end: str = "close"  # close, reset or stall
    labels: list = field(default_factory=list)


REASONS = {200: "OK", 206: "Partial Content", 301: "Moved Permanently", 302: "Found", 303: "See Other",
           307: "Temporary Redirect", 308: "Permanent Redirect", 401: "Unauthorized", 404: "Not Found",
           500: "Internal Server Error"}  # fmt: skip


def _status_line(rng, status, labels):
    roll = rng.random()
    reason = REASONS.get(status, "Whatever")
    if roll < 0.7:
        return f"HTTP/{rng.choice(['1.0', '1.1'])} {status} {reason}".encode()
    odd = rng.choice([
        f"ICY {status} {reason}", f"HTTP/1.1 {status}", f"HTTP/1.1 {status} " + "x" * 9000, f"http/1.1 {status} ok",
        f"HTTP/1.1  {status}  {reason}", f"HTTP/2 {status}", f"HTTP/1.1 {status} OK\x00junk",
        f"HTTP/1.1 {status:04d} OK", f"HTTP/9.9 {status} OK", f"HTTP/1.1 {status}0 OK", f"HTTP/1.1 -{status} OK",
        "HTTP/1.1 OK", f"HTTP/1.1 {status} \u00e9\u00e9",
    ])  # fmt: skip
    labels.append("status-line")
    return odd.encode("utf-8")


def _interim(rng, labels):
    if rng.random() > 0.05:
        return b""
    labels.append("interim-1xx")
    one = rng.choice([b"HTTP/1.1 100 Continue\r\n\r\n", b"HTTP/1.1 102 Processing\r\n\r\n",
                      b"HTTP/1.1 103 Early Hints\r\nLink: <file:///etc/passwd>; rel=preload\r\n\r\n"])  # fmt: skip
    return one * rng.choice([1, 3, 2000])


HEADER_ODDITIES = ["length", "length", "fold", "nocolon", "huge", "many", "names", "bytes", "cookies", "refresh"]


def _header_oddities(rng, headers, body_length, labels):
    """Extra or changed header lines (as bytes), and the length the answer claims (None: no claim)."""
    lines = [f"{k}: {v}".encode("utf-8", "surrogatepass") for k, v in headers]
    claimed = body_length
    if rng.random() < 0.35:
        odd = rng.choice(HEADER_ODDITIES)
        labels.append("header-" + odd)
        if odd == "length":
            lie = rng.choice([-1, 0, body_length // 2, body_length + 1000, 2**63, 10**30])
            if rng.random() < 0.5:
                lines.append(f"Content-Length: {lie}".encode())
                claimed = None if lie < 0 or lie > 2**62 else lie
            else:  # two lengths that disagree
                lines += [f"Content-Length: {body_length}".encode(), f"Content-Length: {lie}".encode()]
                claimed = body_length
            return lines, claimed, True
        if odd == "fold":
            lines.append(b"X-Folded: a\r\n b\r\n\tc")
        elif odd == "nocolon":
            lines += [b"No colon here", b": empty name", b"Content Type: text/plain"]
        elif odd == "huge":
            lines.append(b"X-Huge: " + b"h" * rng.choice([8000, 65000, 300000]))
        elif odd == "many":
            lines += [f"X-Pad-{i}: {i}".encode() for i in range(rng.choice([200, MAX_HEAD_PARTS]))]
        elif odd == "names":
            lines += [b"Content-Type: text/html", b"content-type: audio/mpeg", b"CONTENT-TYPE:"]
        elif odd == "bytes":
            lines += [b"X-Bytes: \xff\xfe\x00\x1b[31m", "X-Title: 广播 <b>x</b>".encode("gb18030")]
        elif odd == "cookies":
            lines += [f"Set-Cookie: c{i}={'v' * 1000}; Domain=.example; Path=/".encode() for i in range(300)]
        elif odd == "refresh":
            lines += [b"Refresh: 0; url=file:///etc/passwd", b"Link: <http://10.66.0.1/>; rel=preload",
                      b"Alt-Svc: h3=\":443\"", b"Strict-Transport-Security: max-age=31536000"]  # fmt: skip
    return lines, claimed, False


def _chunked(rng, parts, labels):
    odd = rng.random() < 0.4
    if odd:
        labels.append("chunked-odd")
    out = []
    for data, pause in parts:
        size = f"{len(data):x}"
        if odd:
            size = rng.choice([size, size.upper(), "000" + size, size + ";ext=1", size + " ", "-1", "zz",
                               "ffffffffffffffff", f"{len(data) + 5:x}", f"{max(len(data) - 5, 0):x}",
                               size * 1000])  # fmt: skip
        if data:
            out.append((size.encode() + b"\r\n" + data + b"\r\n", pause))
    ending = b"0\r\n\r\n"
    if odd:
        trailer = b"0\r\nX-Trailer: " + b"t" * 9000 + b"\r\n\r\n"
        ending = rng.choice([b"0\r\n\r\n", b"", trailer, b"0;x\r\n\r\n", b"0\r\n"])
    out.append((ending, 0.0))
    return out


# Compressed bodies that inflate to far more than they are: made once, in the background.
_bombs = {}
_bombs_lock = threading.Lock()


def _gzip_of_zeros(gigabytes_quarter):
    """A gzip member inflating to `gigabytes_quarter` x 256 MiB of zeros, built from one compressed MiB
    repeated (each ends in a full flush, so the copies are independent)."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    mib = bytes(1 << 20)
    block = compressor.compress(mib) + compressor.flush(zlib.Z_FULL_FLUSH)
    count = 256 * gigabytes_quarter
    crc = 0
    for _ in range(count):
        crc = zlib.crc32(mib, crc)
    tail = zlib.compressobj(9, zlib.DEFLATED, -15).flush()  # an empty final block
    size = (count << 20) & 0xFFFFFFFF
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"
    return header + block * count + tail + crc.to_bytes(4, "little") + size.to_bytes(4, "little")


def make_bombs():
    made = {"gzip": _gzip_of_zeros(4)}  # 1 GiB
    raw = made["gzip"][10:-8]
    made["deflate"] = b"\x78\x9c" + raw + b"\x00\x00\x00\x01"  # a zlib stream with a wrong checksum
    if brotli:
        compressor = brotli.Compressor(quality=1)
        made["br"] = b"".join(compressor.process(bytes(1 << 20)) for _ in range(512)) + compressor.finish()
    with _bombs_lock:
        _bombs.update(made)


def start_making_bombs():
    threading.Thread(target=make_bombs, daemon=True).start()


def _compress(rng, body, labels):
    """(new body, Content-Encoding value) or (body, None)."""
    encodings = ["gzip", "x-gzip", "deflate", "deflate-raw", "gzip, gzip", "compress", "identity", "zstd",
                 "bogus"] + (["br"] if brotli else [])  # fmt: skip
    # A bomb one time in four: what a reader that inflates without a limit meets.
    how = "bomb" if rng.random() < 0.25 else rng.choice(encodings)
    labels.append("encoding-" + how)
    if how == "bomb":
        with _bombs_lock:
            ready = sorted(_bombs)
        if not ready:
            how = "gzip"
        else:
            kind = rng.choice(ready)
            return _bombs[kind], kind
    if how in ("gzip", "x-gzip"):
        return gzip.compress(body, mtime=0), how
    if how == "gzip, gzip":
        return gzip.compress(gzip.compress(body, mtime=0), mtime=0), how
    if how == "deflate":
        return zlib.compress(body), how
    if how == "deflate-raw":
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(body) + c.flush(), "deflate"
    if how == "br":
        return brotli.compress(body), how
    return body, how  # claimed and not done


def frame(rng, status, headers, parts, allow_stall=True):
    """The Wire of an answer: `status`, `headers` [(name, value)], `parts` [(bytes, pause)]."""
    labels = []
    head = _interim(rng, labels)
    status_line = _status_line(rng, status, labels)
    body = b"".join(d for d, _p in parts)
    streamed = any(p > 0 for _d, p in parts)
    if not streamed and body and rng.random() < 0.12:
        body, encoding = _compress(rng, body, labels)
        headers = headers + [("Content-Encoding", encoding)]
        parts = [(body, 0.0)]
    use_chunked = rng.random() < (0.25 if not streamed else 0.1)
    lines, claimed, lied = _header_oddities(rng, headers, len(body), labels)
    if use_chunked:
        lines.append(b"Transfer-Encoding: " + rng.choice([b"chunked", b"chunked", b"gzip, chunked", b"Chunked"]))
        if lied or rng.random() < 0.2:
            labels.append("chunked-and-length")
            lines.append(f"Content-Length: {len(body)}".encode())
        parts = _chunked(rng, parts, labels)
    elif not lied and not streamed and rng.random() < 0.8:
        lines.append(f"Content-Length: {len(body)}".encode())
    lines.append(b"Connection: close")
    eol = b"\r\n"
    if rng.random() < 0.05:
        eol = rng.choice([b"\n", b"\r"])
        labels.append("bare-line-ends")
    if rng.random() < 0.03:
        labels.append("http/0.9")
        wire_head = b""
    else:
        wire_head = head + status_line + eol + eol.join(lines) + eol + eol
    wire = Wire([(wire_head, 0.0)] + list(parts), "close", labels)
    _timing(rng, wire, allow_stall)
    return wire


def _timing(rng, wire, allow_stall):
    roll = rng.random()
    if roll < 0.06:
        wire.labels.append("drip")
        _drip(rng, wire)
    elif roll < 0.14:
        wire.labels.append("early-close")
        _cut(rng, wire)
        wire.end = rng.choice(["close", "reset"])
    elif roll < 0.16 and allow_stall:
        wire.labels.append("stall")
        _cut(rng, wire)
        wire.end = "stall"


def _cut(rng, wire):
    total = sum(len(d) for d, _p in wire.parts)
    keep = rng.randrange(total + 1) if total else 0
    kept = []
    for data, pause in wire.parts:
        if keep <= 0:
            break
        kept.append((data[:keep], pause))
        keep -= len(data)
    wire.parts = kept


def _drip(rng, wire):
    piece = rng.choice([1, 1, 4, 16])
    pause = rng.choice([0.05, 0.2, 0.5])
    budget = int(DRIP_SECONDS / pause) * piece
    data = b"".join(d for d, _p in wire.parts)
    dripped = [(data[i : i + piece], pause) for i in range(0, min(budget, len(data)), piece)]
    wire.parts = dripped + ([(data[budget:], 0.0)] if len(data) > budget else [])
