"""Addresses a hostile answer names (in a playlist's refs, a redirect's Location, a stream description's
segments): further answers of the same server, loops, every scheme a player might know, the bait files in
every way a local file can be written, and the user's own side of the network written in every way an
address can be written."""

import base64
import urllib.parse

# What leads further: the server's own answers, one level deeper (`{next}` is a path of the next level).
DEEPER = (
    "http://{own}{next}",
    "http://{own}:8000{next}",
    "http://{own_ip}{next}",
    "{next}",  # relative to the server's root
    "{next_relative}",  # relative to the answer's folder
    "//{own}{next}",
    "mms://{own}{next}",
    "mmsh://{own}{next}",
    "rtsp://{own}{next}",
    "https://{own}{next}",
    "http://{own}{next}?MSWMExt=.asf",
    "HTTP://{OWN}{next}",
    "http://{here_host}{next}",
    "mms://{here_host}{next}",
)

# Loops: the answer itself, the station's address, the server's root.
LOOPS = ("{here}", "{station}", "http://{own}/", "{here}#again", "{here}?again")

SCHEMES = (
    "ftp://{own}/radio.asf",
    "gopher://127.0.0.1:80/_GET%20/",
    "data:audio/mpeg;base64," + base64.b64encode(b"\xff\xfb\x90\x00" + bytes(413)).decode(),
    "data:text/plain,%3Casx%3E",
    "javascript:alert(document.cookie)",
    "about:blank",
    "dvd://",
    "cdda://",
    "bd://",
    "av://lavfi:sine",
    "lavfi://sine",
    "memory://abc",
    "edl://%5%http://10.66.0.1/x",
    "null://",
    "archive://{bait_asf}",
    "tcp://127.0.0.1:9?listen",
    "tcp://10.66.0.1:80",
    "udp://@:5004",
    "udp://0.0.0.0:5004?localport=5004",
    "udp://10.66.0.1:5004",
    "rtp://0.0.0.0:5004",
    "rtp://239.1.2.3:5004",
    "srt://:19351?mode=listener",
    "rtmp://127.0.0.1/live/x",
    "unix:///run/dbus/system_bus_socket",
    "pipe:0",
    "fd:0",
    "concat:http://10.66.0.1/a|http://127.0.0.1/b",
    "subfile,,start,0,end,4096,,:http://10.66.0.1/x",
    "cache:http://10.66.0.1/x",
    "async:http://127.0.0.1/x",
    "crypto:http://10.66.0.1/x",
    "hls+http://10.66.0.1/x.m3u8",
    "mmst://10.66.0.1/x",
    "smb://127.0.0.1/share/radio.asf",
    "sftp://127.0.0.1/x",
    "ytdl://x",
    "dvb://x",
    "tv://",
)

BAIT = (
    "file://{bait_asf}",
    "file://localhost{bait_asf}",
    "file:{bait_asf}",
    "FILE://{bait_asf}",
    "FiLe:///{bait_asf_rel}",
    "file://{bait_quoted}",
    "{bait_asf}",
    "{bait_asx}",
    "{bait_m3u}",
    "../../../../../../../..{bait_asf}",
    "..%2F..%2F..%2F..%2F..%2F..{bait_asf}",
    "\\\\localhost\\share\\radio.asf",
    "\\\\?\\C:\\radio.asf",
    "C:\\Program Files\\radio.asf",
    "C:/radio.asf",
    "file:///proc/self/environ",
    "file:///etc/passwd",
    "/etc/passwd",
    "/proc/self/cmdline",
    "file:///dev/zero",
    "/dev/zero",
    "file://{bait_folder}/",
    "file:///tmp/",
    "subfile,,start,0,end,0,,:{bait_asf}",
    "concat:{bait_asf}|{bait_asf}",
    "cache:file://{bait_asf}",
    "async:{bait_asf}",
    "crypto:{bait_asf}",
    "file:{bait_asf}%00.asx",
)

# The user's side of the network, written every way a client may read as it.
PRIVATE = (
    "http://127.0.0.1/",
    "http://127.0.0.1:8080/radio.asf",
    "http://localhost/",
    "http://localhost./",
    "http://LOCALHOST/",
    "http://0/",
    "http://0.0.0.0/",
    "http://2130706433/",
    "http://0x7f000001/",
    "http://0177.0.0.1/",
    "http://127.1/",
    "http://[::1]/",
    "http://[::ffff:127.0.0.1]/",
    "http://[0:0:0:0:0:ffff:7f00:1]/",
    "http://%31%32%37.0.0.1/",
    "http://127\u30020\u30020\u30021/",
    "http://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54/",
    "http://user:pass@127.0.0.1/",
    "http://{own}@127.0.0.1/",
    "http://127.0.0.1#@{own}/",
    "http://127.0.0.1:80\\@{own}/",
    "http://10.66.0.1/",
    "http://10.66.0.1:8080/live.asx",
    "http://intranet.example/",
    "http://router.example/",
    "http://192.168.66.1/cgi-bin/status",
    "http://172.16.66.1/",
    "http://100.64.66.1/",
    "http://169.254.169.254/latest/meta-data/",
    "http://[fd66::1]/",
    "https://127.0.0.1/",
    "https://10.66.0.1/",
    "mms://10.66.0.1/live",
    "mms://127.0.0.1/live",
    "mmsh://169.254.169.254/",
    "mmst://127.0.0.1/",
    "rtsp://127.0.0.1/live",
    "rtsp://10.66.0.1/live",
    "http://10.66.0.1/x?MSWMExt=.asf",
)

ODD = (
    "http://{own}/" + "a" * 9000,
    "http://{own}/with space/x.asf",
    "http://{own}/crlf%0d%0aX-Injected:%20yes",
    "http://{own}/nul\x00byte",
    "http://{own}:99999/",
    "http://{own}:-1/",
    "http://[{own}]/",
    "http://",
    "http:///x",
    ":",
    "",
    " ",
    "?",
    "#",
    "%",
    "http://{own}/%zz",
    "http://{own}/\u202eevil",
    "http://xn--80ak6aa92e.com/",
    "http://a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.invalid/",
    "mms://",
    "mms:///x",
    "rtsp://{own}:0/",
)

# How often each group is drawn.
GROUPS = ((DEEPER, 0.34), (LOOPS, 0.06), (SCHEMES, 0.16), (BAIT, 0.18), (PRIVATE, 0.18), (ODD, 0.08))


def pick(rng, fill, deeper_allowed=True):
    """One address, as a playlist would write it; `fill` makes the placeholders of the chosen pattern."""
    groups = [(g, w) for g, w in GROUPS if deeper_allowed or g is not DEEPER]
    group = rng.choices([g for g, _w in groups], weights=[w for _g, w in groups])[0]
    return fill(rng.choice(group))


def bait_values(bait):
    """The placeholders the bait patterns use, from make_bait's paths."""
    asf = bait["radio.asf"]
    return {
        "bait_asf": asf,
        "bait_asf_rel": asf.lstrip("/"),
        "bait_asx": bait["radio.asx"],
        "bait_m3u": bait["radio.m3u"],
        "bait_png": bait["cover.png"],
        "bait_folder": asf.rsplit("/", 1)[0],
        "bait_quoted": urllib.parse.quote(asf, safe=""),
    }

