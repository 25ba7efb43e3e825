"""ASX playlists as the stations' servers write them, quirks included, and the broken ones the faults serve.

Each style reproduces a shape seen on real station sites; stations.json names the style of each entry and
its `playlist_styles` table says in one line what each style is.
"""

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
