"""Reads stations.json, the one table of the station network: addresses, kinds, tones, hosts."""

import json
import os
import urllib.parse
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PATH = os.path.join(HERE, "stations.json")


@dataclass(frozen=True)
class Target:
    """A stream a station leads to (a playlist's ref, or the station's own mms/relay address)."""

    url: str
    transport: str  # "mmsh" (mms:// served as MMS over HTTP) or "http-asf" (plain HTTP ASF)
    video: bool = False

    @property
    def host(self):
        return urllib.parse.urlsplit(self.url).hostname

    def ffmpeg_url(self):
        """The address to hand to FFmpeg: mms:// becomes mmsh://, as a player rolls it over."""
        if self.url.startswith("mms://"):
            return "mmsh://" + self.url[len("mms://"):]
        return self.url


@dataclass(frozen=True)
class Station:
    entry: int
    address: str
    kind: str  # "asx", "mms", "relay" or "page"
    tone_hz: float | None
    playlist: dict | None = None
    page: dict | None = None
    targets: tuple = field(default_factory=tuple)

    @property
    def host(self):
        return urllib.parse.urlsplit(self.address).hostname

    @property
    def port(self):
        return url_port(self.address)

    @property
    def path(self):
        return urllib.parse.urlsplit(self.address).path or "/"

    @property
    def query(self):
        return urllib.parse.urlsplit(self.address).query

    @property
    def has_tone(self):
        return self.tone_hz is not None


def url_port(url):
    parts = urllib.parse.urlsplit(url)
    if parts.port:
        return parts.port
    return 443 if parts.scheme == "https" else 80


class Stations:
    """The table, indexed by entry, plus the host map."""

    def __init__(self, path=DEFAULT_PATH):
        self.path = os.path.abspath(path)
        with open(self.path, encoding="utf-8") as f:
            data = json.load(f)
        self.hosts = dict(data["hosts"])
        self.localhost = list(data["localhost"])
        self.ports = dict(data["ports"])
        self.playlist_styles = dict(data.get("playlist_styles", {}))
        self.fault_titles = {k: v for k, v in data.get("fault_titles", {}).items() if isinstance(v, dict)}
        self.stream_titles = {k: v for k, v in data.get("stream_titles", {}).items() if isinstance(v, dict)}
        self.all = []
        for row in data["stations"]:
            targets = tuple(
                Target(t["url"], t["transport"], bool(t.get("video", False))) for t in row.get("targets", [])
            )
            self.all.append(
                Station(
                    entry=row["entry"],
                    address=row["address"],
                    kind=row["kind"],
                    tone_hz=row["tone_hz"],
                    playlist=row.get("playlist"),
                    page=row.get("page"),
                    targets=targets,
                )
            )
        self.by_entry = {s.entry: s for s in self.all}

    def __iter__(self):
        return iter(self.all)

    def __getitem__(self, entry):
        return self.by_entry[entry]

    def with_tone(self):
        return [s for s in self.all if s.has_tone]

    def tones(self):
        """{entry: frequency} for every station that sounds."""
        return {s.entry: float(s.tone_hz) for s in self.all if s.has_tone}

    def port_of_host(self, host):
        if host == "localhost":
            return self.ports["relay"]
        return self.ports.get(host, self.ports["default"])

    def ip_of_host(self, host):
        """The addresses a host name stands for inside the network (all on the namespace's `lo`)."""
        if host == "localhost":
            return list(self.localhost)
        return [self.hosts[host]]

    def entries_on(self, host):
        """Entries whose own address or whose streams live on that host (a host-level fault hits them all)."""
        return sorted(
            s.entry for s in self.all if s.host == host or any(t.host == host for t in s.targets)
        )

    def hosts_file_text(self, missing=()):
        """/etc/hosts for the namespace; hosts named in `missing` are left out (they do not resolve)."""
        lines = ["# station network hosts (written by the test fixture; this file lives only in its namespace)"]
        if "localhost" not in missing:
            lines.append("127.0.0.1\tlocalhost")
            lines.append("::1\tlocalhost ip6-localhost ip6-loopback")
        for host, ip in sorted(self.hosts.items(), key=lambda kv: kv[1].split(".")[-1].zfill(3)):
            if host not in missing:
                lines.append(f"{ip}\t{host}")
        return "\n".join(lines) + "\n"


def load(path=None):
    return Stations(path or os.environ.get("STATION_NETWORK_STATIONS") or DEFAULT_PATH)
