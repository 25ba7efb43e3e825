"""Playlists in every format the tuner reads (ASX, "[Reference]", M3U and extended M3U, PLS), written the
way a hostile server would: refs from refs.py, titles from texts.py, nested entry references, a <base>,
odd shapes (unclosed, upper case, entities, CDATA, a DOCTYPE with entities that expand), many entries, and
bytes in an encoding other than the one claimed.

Each maker takes (rng, ref, title) where ref() and title() give the next ref and title, and returns
(text, variant): the text as Unicode, and a word for the statistics."""

from station_network.hostile import texts


def _attr(rng, value):
    quote = rng.choice(['"', "'", '"', ""])
    if quote == "":
        return value.replace(" ", "%20")
    return quote + value.replace(quote, "&quot;" if quote == '"' else "&apos;") + quote


def _escape(rng, text):
    if rng.random() < 0.7:
        return text.replace("&", "&amp;").replace("<", "&lt;")
    return text  # as a careless server writes it: markup stays markup


def asx(rng, ref, title):
    variant = rng.choice(["plain", "upper", "entryref", "base", "nested", "many", "doctype", "cdata", "broken"])
    tag = str.upper if variant == "upper" else (lambda s: s)
    lines = []
    if rng.random() < 0.3:
        encoding = rng.choice(["utf-8", "gb2312", "utf-16", "bogus", "x" * 300])
        lines.append(f'<?xml version="1.0" encoding="{encoding}"?>')
    if variant == "doctype":
        lines += [
            '<!DOCTYPE asx [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">',
            '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">',
            '<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f SYSTEM "file:///etc/passwd">]>',
        ]
    lines.append(f"<{tag('asx')} {tag('version')}={_attr(rng, rng.choice(['3.0', '3', '99', '']))}>")
    if variant == "doctype":
        lines.append(f"<{tag('title')}>&e;&f;</{tag('title')}>")
    elif variant == "cdata":
        lines.append(f"<{tag('title')}><![CDATA[{title()}]]></{tag('title')}>")
    else:
        lines.append(f"<{tag('title')}>{_escape(rng, title())}</{tag('title')}>")
    if variant == "base":
        lines.append(f"<{tag('base')} {tag('href')}={_attr(rng, ref())}/>")
    entries = {"many": rng.choice([20, 200, 3000]), "nested": 3}.get(variant, rng.randint(1, 4))
    for _ in range(entries):
        if variant in ("entryref", "nested") and rng.random() < 0.5:
            lines.append(f"<{tag('entryref')} {tag('href')}={_attr(rng, ref())}/>")
            continue
        lines.append(f"<{tag('entry')}>")
        if variant == "nested":
            lines.append(f"<{tag('entry')}><{tag('ref')} {tag('href')}={_attr(rng, ref())}/></{tag('entry')}>")
        lines.append(f"<{tag('title')}>{_escape(rng, title())}</{tag('title')}>")
        if rng.random() < 0.3:
            lines.append(f"<{tag('param')} name={_attr(rng, title())} value={_attr(rng, ref())}/>")
        if rng.random() < 0.2:
            lines.append(f"<{tag('moreinfo')} href={_attr(rng, ref())}/>")
        for _ in range(1 if entries > 4 else rng.choice([1, 1, 2, 3, 10, 80])):
            lines.append(f"<{tag('ref')} {tag('href')}={_attr(rng, ref())}/>")
        lines.append(f"</{tag('entry')}>")
    lines.append(f"</{tag('asx')}>")
    text = rng.choice(["\n", "\r\n", "\r"]).join(lines)
    if variant == "broken":
        text = text[: rng.randrange(len(text))] + rng.choice(["", "<ref href=\"", "<!--", "<![CDATA[", "<?x", "&#x"])
    return text, f"asx-{variant}"


def reference(rng, ref, title):
    header = rng.choice(["[Reference]", "[reference]", "[REFERENCE]", " [Reference] ", "[Reference"])
    keys = rng.choice(["Ref", "ref", "REF", "Ref0", "Ref-"])
    count = rng.choice([1, 2, 2, 5, 400])
    lines = [header] + [f"{keys}{i + 1}={ref()}" for i in range(count)]
    if rng.random() < 0.3:
        lines.append("[Other]\nRef1=" + ref())
    if rng.random() < 0.2:
        lines.insert(1, "Ref99999999999999999999=" + ref())
    return rng.choice(["\r\n", "\n"]).join(lines) + "\r\n", "reference"


def m3u(rng, ref, title):
    extended = rng.random() < 0.7
    lines = ["#EXTM3U"] if extended else []
    if extended and rng.random() < 0.3:
        lines.append(f"#PLAYLIST:{title()}")
    for _ in range(rng.choice([1, 2, 3, 30, 1000])):
        if extended:
            seconds = rng.choice(["-1", "0", "180", "-99999999999999999999", "abc", ""])
            attributes = rng.choice(["", ' tvg-logo="file:///etc/passwd"', ' group-title="<b>x</b>"'])
            lines.append(f"#EXTINF:{seconds}{attributes},{title()}")
        lines.append(ref())
    return rng.choice(["\n", "\r\n", "\r"]).join(lines) + "\n", "m3u-ext" if extended else "m3u"


def pls(rng, ref, title):
    count = rng.choice([1, 2, 3, 50])
    lines = [rng.choice(["[playlist]", "[Playlist]", "[PLAYLIST]"])]
    numbers = list(range(1, count + 1))
    if rng.random() < 0.3:
        rng.shuffle(numbers)
    for n in numbers:
        number = rng.choice([str(n), str(n), "0", "-1", "99999999999999999999", "1e3"])
        lines.append(f"File{number}={ref()}")
        lines.append(f"Title{number}={title()}")
        lines.append(f"Length{number}={rng.choice(['-1', '0', 'x'])}")
    lines.append(f"NumberOfEntries={rng.choice([count, 0, -5, 2**40, 'many'])}")
    lines.append(f"Version={rng.choice([2, 3, 'x'])}")
    return "\n".join(lines) + "\n", "pls"


MAKERS = {"asx": asx, "reference": reference, "m3u": m3u, "pls": pls}
CONTENT_TYPES = {
    "asx": ["video/x-ms-asf", "audio/x-ms-asx", "video/x-ms-asx", "text/xml", "text/plain", "text/html"],
    "reference": ["video/x-ms-asf", "text/plain", "application/octet-stream"],
    "m3u": ["audio/x-mpegurl", "audio/mpegurl", "application/vnd.apple.mpegurl", "text/plain"],
    "pls": ["audio/x-scpls", "text/plain", "application/pls+xml"],
}


def make(rng, form, ref, title):
    """(body bytes, content type, variant) of one playlist of `form`."""
    text, variant = MAKERS[form](rng, ref, title)
    body = texts.encode(rng, text)
    if rng.random() < 0.15:
        body = rng.choice([b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff", b"\x00"]) + body
    ctype = rng.choice(CONTENT_TYPES[form])
    if rng.random() < 0.25:
        charsets = ["utf-8", "gbk", "utf-16", "utf-32", "utf-7", "x-user-defined", "bogus", "a" * 500]
        ctype += "; charset=" + rng.choice(charsets)
    return body, ctype, variant
