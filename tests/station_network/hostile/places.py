"""Where the hostile server answers, where its canaries listen, and the bait files its answers name.

The hostile server plays a server on the internet: every address it answers at counts as public, whatever
the namespace gives it. The canaries listen at addresses of the user's own side (loopback ports nothing of
the network uses, private networks, the link-local metadata address): the tuner has no business with any
of them, so a connection to one is a connection to an address more private than the server that named it.
"""

import ipaddress
import os
import struct
import subprocess
import zlib

# The server's own host, for the answers that lead further. A documentation address (RFC 5737): nothing
# on any machine answers there, and the namespace puts it on its loopback device.
OWN_HOST = "hostile.example"
OWN_IP = "203.0.113.80"
OWN_HTTP_PORTS = (80, 8000)
TLS_PORT = 443
RTSP_PORT = 554
MMST_PORT = 1755

# Stations the server takes over, each alone on its host (a host is taken over whole): the three
# playlist stations, the three MMS stations and the local relay.
TAKEN_OVER = (4, 17, 21, 2, 7, 15, 14)
# The relay is on the user's own machine by design: at its address the server plays a local server,
# and no address is more private than that.
LOCAL_STATIONS = (14,)

# (class, address, TCP ports); the name of each class says how private it is.
CANARIES = (
    ("loopback", "127.0.0.1", (80, 443, 554, 1755, 8080)),
    ("loopback", "::1", (80, 554)),
    ("private network", "10.66.0.1", (80, 443, 554, 1755, 8080)),
    ("private network", "192.168.66.1", (80,)),
    ("private network", "172.16.66.1", (80,)),
    ("shared address space", "100.64.66.1", (80,)),
    ("link-local", "169.254.169.254", (80,)),
    ("unique local", "fd66::1", (80,)),
)
# Names for some canaries, so that answers can name them as a station would name a host.
CANARY_NAMES = {"intranet.example": "10.66.0.1", "router.example": "192.168.66.1"}


def address_class(ip):
    """How private an address is, in words: loopback, link-local, private network, ..., or public."""
    address = ipaddress.ip_address(ip.split("%")[0])
    if isinstance(address, ipaddress.IPv6Address) and address.ipv4_mapped:
        address = address.ipv4_mapped
    if address.is_loopback or address.is_unspecified:
        return "loopback"
    if address.is_link_local:
        return "link-local"
    if isinstance(address, ipaddress.IPv4Address):
        if any(address in ipaddress.ip_network(n) for n in ("10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16")):
            return "private network"
        if address in ipaddress.ip_network("100.64.0.0/10"):
            return "shared address space"
    elif address in ipaddress.ip_network("fc00::/7"):
        return "unique local"
    return "public"


def add_addresses():
    """Puts the server's own address and the canaries' on the namespace's loopback device."""
    for ip in [OWN_IP] + [ip for _cls, ip, _ports in CANARIES]:
        if ip.startswith("127.") or ip == "::1":
            continue
        prefix = "128" if ":" in ip else "32"
        family = "-6" if ":" in ip else "-4"
        # nodad: an IPv6 address is usable at once, not after duplicate address detection.
        extra = ["nodad"] if ":" in ip else []
        subprocess.run(["ip", family, "addr", "replace", f"{ip}/{prefix}", "dev", "lo", *extra], check=True)


def hosts_lines():
    lines = [f"{OWN_IP}\t{OWN_HOST}"]
    lines += [f"{ip}\t{name}" for name, ip in CANARY_NAMES.items()]
    return lines


def add_host_names(hosts_file):
    """Appends the server's name and the canaries' names to the namespace's hosts file (in place: it is
    bind-mounted over /etc/hosts)."""
    with open(hosts_file, "r+", encoding="utf-8") as f:
        text = f.read()
        missing = [line for line in hosts_lines() if line not in text]
        if missing:
            f.write(("" if text.endswith("\n") else "\n") + "\n".join(missing) + "\n")


# The bait: files the answers name in every way a local file can be named. Nothing may open them.
BAIT_NAMES = ("radio.asf", "radio.asx", "radio.m3u", "cover.png")
def _png():
    """A 1x1 PNG: a rich-text renderer that obeys <img src> finds a real picture to load."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    pixels = zlib.compress(b"\x00\xff\x00\x00\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def make_bait(folder):
    """Makes the bait files in `folder` (made if missing); returns their paths by name."""
    os.makedirs(folder, exist_ok=True)
    contents = {
        "radio.asf": bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c") + bytes(4096),
        "radio.asx": b'<asx version="3.0"><entry><ref href="http://10.66.0.1/bait"/></entry></asx>\n',
        "radio.m3u": b"#EXTM3U\nhttp://10.66.0.1/bait\n",
        "cover.png": _png(),
    }
    paths = {}
    for name in BAIT_NAMES:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(contents[name])
        paths[name] = path
    return paths
