"""ASX playlists as the stations' servers write them, quirks included, and the broken ones the faults serve.

Each style reproduces a shape seen on real station sites; stations.json names the style of each entry and
its `playlist_styles` table says in one line what each style is.
"""

import base64
import gzip
import random
import urllib.parse

# Where `dead-first-ref` points first: a port on the same host where nothing listens.
DEAD_PORT = 81


def _lines(*parts, eol="\n"):
    return eol.join(parts) + eol


def _plain(title, refs):
    return _lines(
        '<asx version="3.0">',
        f"<title>{title}</title>",
        "<entry>",
        f"<title>{title}</title>",
        *[f'<ref href="{r}"/>' for r in refs],
        "</entry>",
        "</asx>",
    )


def _upper_case(title, refs):
    return _lines(
        '<ASX VERSION="3.0">',
        f"<TITLE>{title}</TITLE>",
        "<ENTRY>",
        f"<TITLE>{title}</TITLE>",
        *[f'<REF HREF="{r}" />' for r in refs],
        "</ENTRY>",
        "</ASX>",
    )


def _crlf_comments_params(title, refs):
    first_host = urllib.parse.urlsplit(refs[0]).hostname
    return _lines(
        '<ASX version="3">',
        "<!-- live channel 2; do not edit by hand -->",
        "<ABSTRACT>Live broadcast</ABSTRACT>",
        f"<TITLE>{title}</TITLE>",
        f'<MOREINFO HREF="http://{first_host}/" />',
        "<ENTRY>",
        '<PARAM NAME="Prebuffer" VALUE="true" />',
        f"<TITLE>{title}</TITLE>",
        "<AUTHOR>Radio web team</AUTHOR>",
        *[f'<REF HREF="{r}" />' for r in refs],
        "</ENTRY>",
        "</ASX>",
        eol="\r\n",
    )


def _mixed_case(title, refs):
    return _lines(
        '<Asx Version = "3.0" >',
        f"  <Title>{title}</Title>",
        "  <Entry>",
        *[f"    <Ref href = '{r}' />" for r in refs],
        "  </Entry>",
        "</Asx>",
    )


def _no_version(title, refs):
    return _lines("<asx>", "<entry>", f"<title>{title}</title>", *[f'<REF href="{r}"/>' for r in refs], "</entry>", "</asx>")


def _xml_declaration(title, refs):
    return '<?xml version="1.0" encoding="utf-8"?>\n' + _plain(title, refs)


def _entryref_first(title, second_url):
    return _lines('<asx version="3.0">', f"<title>{title}</title>", f'<entryref href="{second_url}"/>', "</asx>")


_TEXT_STYLES = {
    "plain": _plain,
    "bare-ampersand": _plain,  # the title holds the bare "&"; the shape is plain
    "two-refs": _plain,
    "upper-case": _upper_case,
    "crlf-comments-params": _crlf_comments_params,
    "mixed-case": _mixed_case,
    "no-version": _no_version,
    "xml-declaration": _xml_declaration,
}


def station_playlist(station):
    """The body (bytes) of a station's own playlist."""
    pl = station.playlist
    style, title, refs = pl["style"], pl["title"], pl["refs"]
    if style == "entryref":
        return _entryref_first(title, pl["entryref"]).encode("utf-8")
    if style == "utf8-bom":
        return b"\xef\xbb\xbf" + _plain(title, refs).encode("utf-8")
    if style == "gb2312-title":
        return _plain(title, refs).encode("gb2312")
    return _TEXT_STYLES[style](title, refs).encode("utf-8")


def second_playlist(station):
    """The playlist an `<entryref>` names; it holds the station's refs."""
    pl = station.playlist
    return _plain(pl["title"] + " (live)", pl["refs"]).encode("utf-8")


def simple(title, refs):
    """A plain one-entry playlist (bytes)."""
    return _plain(title, refs).encode()


def first_target(station):
    return station.targets[0].url if station.targets else station.address


# Playlists for the faults.  `self_url` is the entry's own address.


def self_ref(self_url):
    return _lines(
        '<asx version="3.0">',
        "<title>Loop</title>",
        "<entry>",
        f'<ref href="{self_url}"/>',
        "</entry>",
        f'<entryref href="{self_url}"/>',
        "</asx>",
    ).encode()


def mutual_ref(other_url):
    return self_ref(other_url)  # same shape; it names the other playlist instead of itself


def file_ref(bait):
    return _plain("Local file", [f"file://{bait}"]).encode()


def local_ref(host, bait):
    bad = [bait, "../x", f"smb://{host}/share/radio.asf", "javascript:alert(document.cookie)"]
    return _lines(
        '<asx version="3.0">',
        "<title>Local references</title>",
        *[f'<entry><ref href="{r}"/></entry>' for r in bad],
        "</asx>",
    ).encode()


def relay_refs(relay_url):
    """The local relay's own stream, named by loopback addresses and by name, from a public server."""
    parts = urllib.parse.urlsplit(relay_url)
    rest = parts.path + (f"?{parts.query}" if parts.query else "")
    refs = [f"http://{host}:{parts.port}{rest}" for host in ("127.0.0.1", "[::1]", "localhost")]
    return _plain("Relay", refs).encode()


# Where `redirect-lan` sends a player: a playlist address on the listener's own network (nothing there,
# and no route to it inside the namespace).
LAN_PLAYLIST = "http://192.168.77.1/radio.asx"


def dead_first_ref(host, alive_url):
    return _plain("Backup server", [f"http://{host}:{DEAD_PORT}/dead/radio.asf", alive_url]).encode()


def truncated(body):
    """The playlist cut in the middle of its first <ref> tag (its first ref is never complete)."""
    lower = body.lower()
    at = lower.find(b"<ref")
    if at < 0:
        at = lower.find(b"<entryref")
    if at < 0:
        return body[: len(body) // 2]
    return body[: at + 14]


HUGE_SIZE = 10 * 1024 * 1024


def huge(alive_url):
    """A 10 MB playlist: a valid start, a 10 MB title, then a live ref at the very end."""
    head = b'<asx version="3.0">\n<title>'
    tail = f'</title>\n<entry><ref href="{alive_url}"/></entry>\n</asx>\n'.encode()
    return head + b"x" * (HUGE_SIZE - len(head) - len(tail)) + tail


def garbage(entry):
    return random.Random(f"garbage-{entry}").randbytes(4096)


HTML_INSTEAD = _lines(
    "<!DOCTYPE html>",
    "<html><head><meta charset=\"utf-8\"><title>Service temporarily unavailable</title></head>",
    "<body><h1>Service temporarily unavailable</h1>",
    "<p>The page you asked for is being moved. Please visit our <a href=\"/\">home page</a>.</p>",
    "</body></html>",
).encode()


def web_page(title, host):
    return _lines(
        "<!DOCTYPE html>",
        f'<html><head><meta charset="utf-8"><title>{title}</title></head>',
        f"<body><h1>{title}</h1><p>Served by {host} in the station network.</p></body></html>",
    ).encode()


def error_page(status, reason):
    return f"<html><head><title>{status} {reason}</title></head><body><h1>{reason}</h1></body></html>\n".encode()


def mms_reference(url):
    """What a Windows Media server sends to a client that is not a media player: a [Reference] file."""
    return f"[Reference]\r\nRef1={url}?MSWMExt=.asf\r\nRef2={url}?MSWMExt=.asf\r\n".encode()


# Hostile playlists: shapes that make a careless reader slow, or hand it thousands of addresses.

LIMIT_SIZE = 256 * 1024
# Public to a player (TEST-NET-2), and no route to it inside the namespace: a connection fails at once.
UNREACHABLE_HOST = "198.51.100.1"


def _filled(head, unit, tail, size=LIMIT_SIZE):
    """head + as many `unit`s as fit + tail, at most `size` bytes in all (ASCII only)."""
    count = (size - len(head) - len(tail)) // len(unit)
    return (head + unit * count + tail).encode("ascii")


def many_empty_attributes(alive_url):
    """One <asx> tag full of `a=""` (a reader checking each attribute against the ones before it is
    quadratic), then a live ref."""
    tail = f'>\n<title>Attributes</title>\n<entry><ref href="{alive_url}"/></entry>\n</asx>\n'
    return _filled('<asx version="3.0"', ' a=""', tail)


def unclosed_quotes(alive_url):
    """One line inside a <param> tag of `x="` with no `>` and the last quote never closed (a reader that
    looks for the closing quote or `>` again from each quote is quadratic), then a live ref."""
    head = '<asx version="3.0">\n<title>Unclosed quotes</title>\n<param name="x'
    tail = f'\n<entry><ref href="{alive_url}"/></entry>\n</asx>\n'
    body = _filled(head, ' x="', tail)
    if body.count(b'"') % 2 == 0:  # keep one quote open
        body = body.replace(b' x="', b" x=", 1)
    return body


def many_refs():
    """Entries naming an address that cannot be reached, one port after another; no live ref."""
    head = '<asx version="3.0">\n<title>Many servers</title>\n'
    tail = "</asx>\n"
    lines = []
    size = len(head) + len(tail)
    port = 1024
    while True:
        line = f'<entry><ref href="mms://{UNREACHABLE_HOST}:{port}/"/></entry>\n'
        if size + len(line) > LIMIT_SIZE:
            break
        lines.append(line)
        size += len(line)
        port += 1
    return (head + "".join(lines) + tail).encode("ascii")


MANY_RELATIVE_REFS = 17000


def many_relative_refs(host, port):
    """A <base> and 17,000 one-letter relative refs in one entry (each resolves to a path nobody serves)."""
    netloc = host if port == 80 else f"{host}:{port}"
    refs = "".join(f'<ref href="{chr(ord("a") + i % 26)}"/>' for i in range(MANY_RELATIVE_REFS))
    return _lines(
        '<asx version="3.0">', f'<base href="http://{netloc}/"/>', "<title>Relative</title>", "<entry>", refs,
        "</entry>", "</asx>"
    ).encode("ascii")  # fmt: skip


LONG_TITLE_LENGTH = 250_000


def long_title(alive_url):
    """One title of 250,000 characters (the playlist stays under 256 KiB), then a live ref."""
    title = ("Long title " * (LONG_TITLE_LENGTH // 11 + 1))[:LONG_TITLE_LENGTH]
    return _lines(
        '<asx version="3.0">', f"<title>{title}</title>", f'<entry><ref href="{alive_url}"/></entry>', "</asx>"
    ).encode("ascii")


ONE_LETTER_REF = "a"  # a relative ref: resolved against the address, a path nobody serves


def one_letter_m3u():
    """An extended M3U of 131,068 one-letter lines, 256 KiB in all: as many entries as the bytes can spell."""
    return _filled("#EXTM3U\n", f"{ONE_LETTER_REF}\n", "")


def one_letter_pls():
    """A PLS whose `FileN=a` lines fill 256 KiB (some 24,000 entries), N counting up from 1."""
    head, tail = "[playlist]\n", "Version=2\n"
    lines, size, n = [], len(head) + len(tail), 1
    while size + len(line := f"File{n}={ONE_LETTER_REF}\n") <= LIMIT_SIZE:
        lines.append(line)
        size += len(line)
        n += 1
    return (head + "".join(lines) + tail).encode("ascii")


def bare_refs_asx():
    """An ASX of one-letter `<ref>`s straight under `<asx>` (each an entry of its own), 256 KiB in all."""
    return _filled('<asx version="3.0">\n', f'<ref href="{ONE_LETTER_REF}"/>\n', "</asx>\n")


# Answers compressed whatever the client asked for (sent with `Content-Encoding: gzip`): a few hundred bytes
# that inflate to a playlist of the largest size, and ones that inflate to far more than any playlist.


def gzipped(body, level=9):
    return gzip.compress(body, compresslevel=level, mtime=0)


GZIP_LARGE_SIZE = 12 * 1024 * 1024


def large_gzipped_asx(alive_url):
    """At least 12 MiB of gzip: an ASX whose title is 16 MiB of base64 of random bytes (which compresses
    by a quarter only), then a live ref. Takes a few tenths of a second to make."""
    head = b'<asx version="3.0">\n<title>'
    tail = f'</title>\n<entry><ref href="{alive_url}"/></entry>\n</asx>\n'.encode()
    title = base64.b64encode(random.Random("gzip-large").randbytes(12 * 1024 * 1024))
    return gzipped(head + title + tail, level=1)


# Playlists in other formats.


def m3u(url):
    return f"{url}\n".encode()


def m3u_ext(title, urls):
    lines = ["#EXTM3U"]
    for url in urls:
        lines += [f"#EXTINF:-1,{title}", url]
    return _lines(*lines).encode("utf-8")


def pls(title, url):
    lines = ["[playlist]", f"File1={url}", f"Title1={title}", "Length1=-1", "NumberOfEntries=1", "Version=2"]
    return _lines(*lines).encode()


# Addresses that are not streams at all: an SRT listener and an RTMP server, which a player must not start.
SRT_LISTENER = "srt://127.0.0.1:19351?mode=listener"
RTMP_URL = "rtmp://127.0.0.1:19352/live/x"


def m3u_srt():
    return m3u_ext("Not a stream", [SRT_LISTENER, RTMP_URL])


# Refs relative to the playlist's own address: each resolves to a path the servers serve with the
# station's live stream as plain HTTP ASF.


def absolute_path_ref(entry):
    return f"/stream/rel-e{entry}.asf"


def dotdot_ref(entry):
    return f"../stream/up-e{entry}.asf"


def relative(title, ref):
    return _plain(title, [ref]).encode()


# Titles as real playlists write them; the titles as text are in stations.json's `fault_titles`.


def gbk_title(titles, alive_url):
    """Declared GB2312, but the title holds characters only GBK has."""
    t = titles["gbk-title"]
    return ('<?xml version="1.0" encoding="gb2312"?>\n' + _two_titles(t, [alive_url])).encode("gbk")


def latin1_title(titles, alive_url):
    """No declaration; the titles in Latin-1 bytes."""
    return _two_titles(titles["latin1-title"], [alive_url]).encode("latin-1")


def charset_title(titles, alive_url):
    """No declaration in the file; the title in GB18030 bytes (the HTTP header names the charset)."""
    return _two_titles(titles["charset-title"], [alive_url]).encode("gb18030")


def nul_tail(titles, alive_url):
    """A valid playlist followed by one NUL byte, as some server scripts send it."""
    return _two_titles(titles["nul-tail"], [alive_url]).encode() + b"\x00"


def _two_titles(t, refs):
    return _lines(
        '<asx version="3.0">',
        f"<title>{t['title']}</title>",
        "<entry>",
        f"<title>{t['entry_title']}</title>",
        *[f'<ref href="{r}"/>' for r in refs],
        "</entry>",
        "</asx>",
    )


def utf8_cut_char(titles, alive_url):
    """A UTF-8 playlist whose answer ends in the middle of a character: a whole entry with a live ref, then a
    second entry cut in its title, one byte short of that title's last character."""
    t = titles["utf8-cut-char"]
    body = (_open_two_titles(t, [alive_url]) + f"<entry><title>{t['title']}").encode("utf-8")
    return body[:-1]


def gbk_cut_char(titles, alive_url):
    """The same in GBK (no declaration; the HTTP header names gbk), cut after the first byte of the last
    character."""
    t = titles["gbk-cut-char"]
    body = (_open_two_titles(t, [alive_url]) + f"<entry><title>{t['title']}").encode("gbk")
    return body[:-1]


def gbk_euro(titles, alive_url):
    """GBK with its euro sign as the single byte 0x80, as Windows writes it (code page 936), which GB18030 has
    no meaning for and Python's own gbk codec lacks; the HTTP header names gbk."""
    text = _two_titles(titles["gbk-euro"], [alive_url])
    return b"\x80".join(part.encode("gbk") for part in text.split("\u20ac"))


def _open_two_titles(t, refs):
    """_two_titles without its closing </asx>: what a cut answer leaves."""
    return _two_titles(t, refs).removesuffix("</asx>\n")


# Addresses with control characters percent-encoded in them, as refs of one entry before its live ref: a
# terminal's title set (OSC), the screen cleared (CSI), and a forged log line after a line feed. The first
# two lead to paths nobody serves, the third is a file: address nobody follows.
LOG_INJECTION_PATHS = ["/%1B]0;Owned%07radio.asf", "/x%1B[2Jcleared.asf"]
LOG_INJECTION_FILE = "file:///radio.asf%0A2026-01-01%2000:00:00%20forged%20line"


def log_injection(host, alive_url):
    refs = [f"http://{host}{path}" for path in LOG_INJECTION_PATHS] + [LOG_INJECTION_FILE, alive_url]
    return _plain("Control characters", refs).encode()


def http_form_of_mms(url):
    """The http:// form of an mms:// address, as station sites often write it in their playlists."""
    return "http://" + url[len("mms://") :] if url.startswith("mms://") else url


ENDS_PATH = "/ends/e{entry}.asf"  # a header and then the end, on the address's own host


# What has FFmpeg open more by itself, served where a stream should be: an SDP description (its RTP
# port is bound on every interface), an ffconcat list naming one, an HLS master playlist of thousands of
# variants, a DASH manifest. None of what they name is served.

SDP_PORT = 45678  # and RTCP on the next one


def sdp():
    return (f"v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=radio\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
            f"m=audio {SDP_PORT} RTP/AVP 14\r\n").encode()  # fmt: skip


def sdp_name(entry):
    """The description an ffconcat list names, relative to the list's own address (served there)."""
    return f"sdp-e{entry}.sdp"


def ffconcat(entry):
    return f"ffconcat version 1.0\nfile {sdp_name(entry)}\n".encode()


HLS_VARIANTS = 30_000


def hls_master():
    lines = ["#EXTM3U"]
    for i in range(HLS_VARIANTS):
        lines += [f"#EXT-X-STREAM-INF:BANDWIDTH={32000 + i}", f"variant-{i}.m3u8"]
    return _lines(*lines).encode()


def dash_manifest(entry):
    return _lines(
        '<?xml version="1.0" encoding="utf-8"?>',
        '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT60S"',
        '     minBufferTime="PT2S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">',
        '  <Period><AdaptationSet mimeType="audio/mp4">',
        '    <Representation id="radio" bandwidth="32000" codecs="mp4a.40.2" audioSamplingRate="22050">',
        f"      <BaseURL>dash-e{entry}.mp4</BaseURL>",
        "    </Representation>",
        "  </AdaptationSet></Period>",
        "</MPD>",
    ).encode()


# Titles a stream gives itself (radio_streams.py sends them).


def markup_title(bait):
    """Markup naming the local bait file as a picture, control characters, and enough letters that the
    status line cuts the title (so its tool-tip holds it all)."""
    return f'<img src="{bait}">\x07\x1b[2J '.encode() + b"x" * 300


def tag_title(length):
    return ("Long tag " * (length // 9 + 1))[:length]
