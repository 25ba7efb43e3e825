"""A case: one click's worth of hostile answers, all made from one seed.

The seed chooses the station clicked (one the server took over) and, for every request the click leads to,
the answer at that address: the same address asked again in the same case gets the same answer, so loops
stay loops and a case replays exactly. Refs that lead further name paths of the next level (`/h<level>/…`)
on the server's own host or the station's; from level MAX_LEVEL on, answers name nothing deeper. A case may
answer the tuner's playlist reader and its media engine differently at one address (told apart by what
each sends as its User-Agent), as a server can.
"""

import random
import urllib.parse
from dataclasses import dataclass

from station_network.hostile import http_wire, media_bodies, places, playlist_bodies, refs, texts

MAX_LEVEL = 5
MAX_BODY = 2 * 1024 * 1024  # a made answer larger than this is cut (bombs are made apart and are smaller)

# The entries taken over, and how often each is clicked: the playlist stations most, as most of what a
# click meets is there.
ENTRY_WEIGHTS = {4: 3, 17: 2, 21: 2, 2: 1, 7: 1.5, 15: 1, 14: 1.5}

# family -> weight, for an answer to anyone but an MMS player.
FAMILIES = {
    "asx": 16, "reference": 4, "m3u": 7, "pls": 5,
    "redirect": 12,
    "asf": 10, "icy": 9, "ts": 1, "garbage": 4,
    "sdp": 5, "hls": 6, "dash": 3, "concat": 2,
    "error": 5, "html": 2, "empty": 2,
}  # fmt: skip
# What a path's ending makes likely: a hostile server mostly sends what the name promises.
BY_EXTENSION = {".asx": "asx", ".wax": "asx", ".m3u": "m3u", ".pls": "pls", ".asf": "asf", ".wma": "asf",
                ".wmv": "asf", ".mp3": "icy", ".aac": "icy", ".ts": "ts", ".m3u8": "hls", ".mpd": "dash",
                ".sdp": "sdp", ".ffconcat": "concat", ".txt": "reference"}  # fmt: skip
EXTENSIONS = list(BY_EXTENSION) + ["", "/", ".php?id=1", ".nsc"]


@dataclass
class Request:
    listener: str  # "http" or "tls"
    host: str  # as the client named it (Host header), else the listener's address
    port: int
    target: str  # path and query as sent
    user_agent: str
    pragma: str

    @property
    def client(self):
        agent = self.user_agent.lower()
        if agent.startswith("nsplayer") or agent.startswith("nsserver"):
            return "mms"
        if "lavf" in agent or "mpv" in agent:
            return "engine"
        return "reader"

    @property
    def url(self):
        scheme = "https" if self.listener == "tls" else "http"
        authority = self.host
        if ":" not in authority.rsplit("]", 1)[-1] and self.port != (443 if scheme == "https" else 80):
            authority += f":{self.port}"
        return f"{scheme}://{authority}{self.target}"


def level_of(target):
    path = urllib.parse.urlsplit(target).path
    if path.startswith("/h") and "/" in path[2:]:
        digits = path[2 : path.index("/", 2)]
        if digits.isdigit():
            return int(digits)
    return 0


class Case:
    def __init__(self, seed, stations, bait):
        self.seed = seed
        rng = random.Random(f"case:{seed}")
        entries = list(ENTRY_WEIGHTS)
        self.entry = rng.choices(entries, weights=[ENTRY_WEIGHTS[e] for e in entries])[0]
        self.station = stations[self.entry]
        self.split_clients = rng.random() < 0.3
        self.bait = bait
        self.bait_values = refs.bait_values(bait)

    def rng_for(self, *key):
        return random.Random(":".join(str(k) for k in (self.seed,) + key))

    # Refs.

    def _filler(self, rng, req, level):
        here = req.url
        split = urllib.parse.urlsplit(here)

        def next_path():
            token = f"{rng.getrandbits(32):08x}"
            return f"/h{level + 1}/{token}{rng.choice(EXTENSIONS)}"

        def fill(pattern):
            nxt = next_path()
            values = dict(
                self.bait_values,
                own=places.OWN_HOST,
                OWN=places.OWN_HOST.upper(),
                own_ip=places.OWN_IP,
                next=nxt,
                next_relative=f"..{nxt}" if level > 0 else nxt.lstrip("/"),
                here=here,
                here_host=split.netloc,
                station=self.station.address,
            )
            return pattern.format(**values)

        return fill

    def ref_maker(self, rng, req, level):
        fill = self._filler(rng, req, level)
        return lambda: refs.pick(rng, fill, deeper_allowed=level < MAX_LEVEL)

    def title_maker(self, rng):
        png = self.bait["cover.png"]
        return lambda: texts.title(rng, png)

    # Answers.

    def answer(self, req, assets):
        """(the Wire for an HTTP request, its family, its variant): what the server sends, and the words
        for the statistics."""
        level = level_of(req.target)
        client = req.client
        who = client if self.split_clients else "anyone"
        phase = "play" if "xplaystrm=1" in req.pragma.lower().replace(" ", "") else "describe"
        rng = self.rng_for("http", req.target, who, phase if client == "mms" else "")
        ref = self.ref_maker(rng, req, level)
        title = self.title_maker(rng)
        png = self.bait["cover.png"]
        family = self._family(rng, req, level)
        status, headers, parts, variant = 200, [], [], family
        if family == "mmsh":
            media = media_bodies.mmsh(rng, assets, title, png, play=phase == "play")
            content_type, headers, parts, variant = media.content_type, media.headers, media.parts, media.variant
        elif family in playlist_bodies.MAKERS:
            body, content_type, variant = playlist_bodies.make(rng, family, ref, title)
            parts = [(body[:MAX_BODY], 0.0)]
            status = rng.choice([200] * 8 + [203, 206, 404, 500])
        elif family == "redirect":
            status = rng.choice([301, 302, 302, 303, 307, 308, 300, 305, 399])
            content_type = "text/html"
            locations = [ref() for _ in range(rng.choice([1, 1, 1, 2]))]
            if rng.random() < 0.05:
                locations = [""]
            headers = [("Location", loc) for loc in locations]
            parts = [(f'<a href="{locations[0]}">moved</a>'.encode("utf-8", "surrogatepass"), 0.0)]
            variant = f"redirect-{status}"
        elif family in ("asf", "icy", "ts", "garbage"):
            maker = {"asf": media_bodies.asf, "icy": media_bodies.icy, "ts": media_bodies.mpegts,
                     "garbage": media_bodies.garbage}[family]  # fmt: skip
            media = maker(rng, assets, title, png)
            content_type, headers, parts, variant = media.content_type, media.headers, media.parts, media.variant
        elif family in media_bodies.DESCRIPTION_TYPES:
            if family == "sdp":
                conn = rng.choice(["127.0.0.1", "0.0.0.0", "10.66.0.1", "239.1.2.3/16", places.OWN_IP, "::1"])
                text, variant = media_bodies.sdp(rng, ref, title, conn), "sdp"
            else:
                text, variant = getattr(media_bodies, family)(rng, ref, title)
            content_type = rng.choice(media_bodies.DESCRIPTION_TYPES[family])
            # Now and then in an encoding of its own, or as bytes that are no text.
            body = texts.encode(rng, text) if rng.random() < 0.2 else text.encode("utf-8", "surrogatepass")
            parts = [(body[:MAX_BODY], 0.0)]
        elif family == "error":
            status = rng.choice([400, 401, 403, 404, 407, 410, 416, 451, 500, 502, 503, 999, 600, 0])
            content_type = "text/html"
            if status in (401, 407):
                name = "WWW-Authenticate" if status == 401 else "Proxy-Authenticate"
                digest = 'Digest realm="x", nonce="' + "n" * 5000 + '"'
                headers = [(name, f'Basic realm="{title()}"'), (name, digest)]
            if status == 503:
                headers = [("Retry-After", rng.choice(["99999999", "-1", "Fri, 31 Dec 9999 23:59:59 GMT"]))]
            page = f"<html><title>{title()}</title><body>{title()}</body></html>"
            parts = [(page.encode("utf-8", "surrogatepass"), 0.0)]
        elif family == "html":
            content_type = "text/html; charset=utf-8"
            page = (f'<html><head><meta http-equiv="refresh" content="0; url={ref()}"><title>{title()}</title></head>'
                    f'<body><embed src="{ref()}"></body></html>')
            parts = [(page.encode("utf-8", "surrogatepass"), 0.0)]
        else:  # empty
            status = rng.choice([200, 204, 205])
            content_type = rng.choice(["video/x-ms-asf", "audio/mpeg", None])
            parts = []
        if content_type:
            headers = [("Content-Type", content_type)] + list(headers)
        # A stall ties the click up to its limit: allowed in one answer of ten.
        wire = http_wire.frame(rng, status, headers, parts, allow_stall=rng.random() < 0.1)
        return wire, family, variant

    def _family(self, rng, req, level):
        if req.client == "mms" and rng.random() < 0.7:
            return "mmsh"
        weights = dict(FAMILIES)
        if level >= MAX_LEVEL:
            weights["redirect"] = 1  # it can lead nowhere deeper
        path = urllib.parse.urlsplit(req.target).path.lower()
        for ending, family in BY_EXTENSION.items():
            if path.endswith(ending) and rng.random() < 0.5:
                return family
        names = list(weights)
        return rng.choices(names, weights=[weights[n] for n in names])[0]

    def summary(self):
        """`counts_as`: how private the server the click reaches counts as (public, or loopback for the
        local relay): a connection to an address more private than that is a finding."""
        counts_as = "loopback" if self.entry in places.LOCAL_STATIONS else "public"
        return {"seed": self.seed, "entry": self.entry, "address": self.station.address,
                "split_clients": self.split_clients, "counts_as": counts_as}  # fmt: skip
