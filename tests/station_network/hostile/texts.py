"""Text a hostile station writes where a title or a name goes: markup that a rich-text renderer obeys (a
picture from the bait folder), control characters that forge log lines or turn a terminal, marks that turn
the direction of the text, very long text, and bytes that are no text in the encoding they claim."""

# Pieces a title is made of; `{png}` is the bait picture's path.
MARKUP = (
    '<img src="{png}">',
    '<img src="file://{png}" width="800" height="600">',
    "<b>Bold</b> <i>station</i>",
    '<a href="file:///etc/passwd">click</a>',
    "<qt><h1>Big</h1></qt>",
    '<font color="red" size="+7">loud</font>',
    "<table><tr><td>" * 20,
    "&lt;escaped&gt; &amp;amp; &#x202e;",
    "<html><body style=\"background-image:url('{png}')\">x</body></html>",
    "<!-- comment --><style>*{}</style>",
)
CONTROL = (
    "\x1b[31mred\x1b[0m",
    "\x1b]0;window title\x07",
    "\r\nINFO tavrello: forged line\r\n",
    "line\nsecond line",
    "nul\x00after",
    "bell\x07\x08\x08\x08",
    "\x85next line",
    "\u2028line separator\u2029",
    "\u202eevil\u202c",
    "\u2066isolate\u2069",
    "\ufeffbom",
    "tab\there",
    "\x7fdel",
)
PLAIN = ("Hostile FM", "广播 94", "Café Élan", "مرحبا", "ラジオ", "🎵📻", "%s%n%x%p", "{0}{1}%1%2")


def title(rng, png):
    """A title of one to four hostile pieces, now and then a very long one."""
    roll = rng.random()
    if roll < 0.08:
        unit = rng.choice(["A", "广", "\u0301", "<b>x</b>", "\x1b[0m", "🎵"])
        return unit * rng.choice([300, 4096, 20000, 70000])
    if roll < 0.12:
        return "x" * rng.randrange(200, 300)  # just past a cut of 256
    pieces = rng.choices(MARKUP + CONTROL + PLAIN, k=rng.randint(1, 4))
    return " ".join(p.replace("{png}", png) for p in pieces)


def encode(rng, text):
    """`text` as bytes that do or do not match what a server would claim: UTF-8 mostly, sometimes Latin-1
    with what does not fit replaced, GB18030, UTF-16, or UTF-8 made invalid (a lone surrogate's bytes, a
    cut sequence, stray continuation bytes)."""
    roll = rng.random()
    if roll < 0.6:
        return text.encode("utf-8", "surrogatepass")
    if roll < 0.7:
        return text.encode("latin-1", "replace")
    if roll < 0.8:
        return text.encode("gb18030", "replace")
    if roll < 0.87:
        return text.encode("utf-16-le", "surrogatepass")
    data = text.encode("utf-8", "surrogatepass")
    breakers = [b"\xed\xa0\x80", b"\xc3", b"\x80\x80\xbf", b"\xf8\x88\x80\x80\x80", b"\xff\xfe"]
    at = rng.randrange(len(data) + 1)
    return data[:at] + rng.choice(breakers) + data[at:]
