#!/usr/bin/python3
"""Checks the pictures the window embeds: formats, sizes, frames, delays, transparency.

    /usr/bin/python3 tests/support/check_assets.py [assets folder]

The window's picture boxes read only baseline JPEG and animated GIF89a, and
their layout depends on exact picture sizes, so each file is checked against
one row of EXPECTED.  Where Pillow hides a fact (GIF version, loop count,
per-frame delays, JPEG frame type, ICO directory) the file is parsed here.
Exits 0 when every file passes.
"""

import os
import struct
import sys

from PIL import Image

GIF, JPEG, ICO, PNG = "gif", "jpeg", "ico", "png"

# file            kind  width height frames delay_cs opaque  min_transparent
EXPECTED = [
    ("background.jpg", JPEG, 1024, 768, 1, None, True, None),
    ("banner.gif",     GIF,  234,  60,  5, 0,    True, None),
    ("greeting.gif",   GIF,  371,  243, 4, 15,   False, 0.80),
    ("emblem.jpg",     JPEG, 207,  217, 1, None, True, None),
    ("pavilion.jpg",   JPEG, 493,  493, 1, None, True, None),
    ("advert.jpg",     JPEG, 298,  248, 1, None, True, None),
    ("icon.ico",       ICO,  16,   16,  1, None, None, None),
    ("icon.png",       PNG,  16,   16,  1, None, None, None),
]


class Bad(Exception):
    pass


def need(cond, message):
    if not cond:
        raise Bad(message)


# ---------------------------------------------------------------------------
# GIF
# ---------------------------------------------------------------------------

def read_sub_blocks(data, pos):
    out = bytearray()
    while True:
        need(pos < len(data), "data runs past the end of the file")
        n = data[pos]
        pos += 1
        if n == 0:
            return bytes(out), pos
        out += data[pos:pos + n]
        pos += n


def lzw_decode(data, min_code_size, count):
    """Palette indices of one GIF frame (at most `count` of them)."""
    clear = 1 << min_code_size
    eoi = clear + 1
    code_size = min_code_size + 1
    table = [bytes([i]) for i in range(clear)] + [b"", b""]
    out = bytearray()
    prev = None
    bits = 0
    nbits = 0
    pos = 0
    while len(out) < count:
        while nbits < code_size:
            if pos >= len(data):
                return bytes(out)
            bits |= data[pos] << nbits
            nbits += 8
            pos += 1
        code = bits & ((1 << code_size) - 1)
        bits >>= code_size
        nbits -= code_size
        if code == clear:
            table = table[:eoi + 1]
            code_size = min_code_size + 1
            prev = None
            continue
        if code == eoi:
            break
        if code < len(table):
            entry = table[code]
            if prev is not None and len(table) < 4096:
                table.append(prev + entry[:1])
        else:
            need(prev is not None and code == len(table), "bad LZW code")
            entry = prev + prev[:1]
            table.append(entry)
        out += entry
        prev = entry
        if len(table) == (1 << code_size) and code_size < 12:
            code_size += 1
    return bytes(out[:count])


def parse_gif(path):
    """Returns version, screen size, loop count and the frames composed as on screen.

    Each composed frame is a list with the palette index of every pixel, or None
    where nothing opaque covers it.
    """
    with open(path, "rb") as f:
        data = f.read()
    need(len(data) >= 13, "too short for a GIF")
    version = data[:6]
    width, height, packed = struct.unpack_from("<HHB", data, 6)
    pos = 13
    if packed & 0x80:
        pos += 3 * (2 << (packed & 7))
    loop = None
    gce = None
    frames = []  # (delay_cs, transparent flag, composed canvas)
    canvas = [None] * (width * height)
    while True:
        need(pos < len(data), "no trailer (0x3B)")
        block = data[pos]
        pos += 1
        if block == 0x3B:
            break
        if block == 0x21:
            label = data[pos]
            pos += 1
            if label == 0xF9:
                need(data[pos] == 4, "Graphic Control Extension of wrong length")
                flags, delay, tindex = struct.unpack_from("<BHB", data, pos + 1)
                gce = {"disposal": (flags >> 2) & 7, "transparent": bool(flags & 1),
                       "index": tindex, "delay": delay}
                _, pos = read_sub_blocks(data, pos)
            elif label == 0xFF:
                app = data[pos + 1:pos + 1 + data[pos]]
                body, pos = read_sub_blocks(data, pos + 1 + data[pos])
                if app in (b"NETSCAPE2.0", b"ANIMEXTS1.0") and len(body) >= 3 and body[0] == 1:
                    loop = struct.unpack_from("<H", body, 1)[0]
            else:
                _, pos = read_sub_blocks(data, pos)
        elif block == 0x2C:
            x, y, w, h, flags = struct.unpack_from("<HHHHB", data, pos)
            pos += 9
            if flags & 0x80:
                pos += 3 * (2 << (flags & 7))
            need(not flags & 0x40, "interlaced frame")
            min_code = data[pos]
            lzw, pos = read_sub_blocks(data, pos + 1)
            indices = lzw_decode(lzw, min_code, w * h)
            need(len(indices) == w * h, f"frame {len(frames)} holds {len(indices)} of {w * h} pixels")
            g = gce or {"disposal": 0, "transparent": False, "index": 0, "delay": 0}
            need(x + w <= width and y + h <= height, f"frame {len(frames)} lies outside the picture")
            before = list(canvas)
            for row in range(h):
                for col in range(w):
                    v = indices[row * w + col]
                    if not (g["transparent"] and v == g["index"]):
                        canvas[(y + row) * width + x + col] = v
            frames.append((g["delay"], g["transparent"], list(canvas)))
            if g["disposal"] == 2:
                for row in range(h):
                    for col in range(w):
                        canvas[(y + row) * width + x + col] = None
            elif g["disposal"] == 3:
                canvas = before
            gce = None
        else:
            raise Bad(f"unknown block 0x{block:02X} at byte {pos - 1}")
    return version, (width, height), loop, frames


def check_gif(path, row):
    _, _, width, height, nframes, delay_cs, opaque, min_transparent = row
    version, size, loop, frames = parse_gif(path)
    need(version == b"GIF89a", f"version {version!r}, want GIF89a")
    need(size == (width, height), f"screen {size[0]} x {size[1]}, want {width} x {height}")
    need(len(frames) == nframes, f"{len(frames)} frames, want {nframes}")
    need(loop == 0, f"loop count {loop} (None = no NETSCAPE2.0 block), want 0 = for ever")
    for i, (delay, has_transparency, canvas) in enumerate(frames):
        need(delay == delay_cs, f"frame {i} delay {delay} cs, want {delay_cs}")
        share = sum(1 for v in canvas if v is None) / len(canvas)
        if opaque:
            need(not has_transparency, f"frame {i} declares a transparent colour")
            need(share == 0, f"frame {i} is {share:.1%} transparent, want opaque")
        if min_transparent is not None:
            need(share > min_transparent,
                 f"frame {i} is {share:.1%} transparent, want more than {min_transparent:.0%}")
    # Pillow must agree on the frame count: it is what the tooling around us uses.
    with Image.open(path) as im:
        need(im.format == "GIF" and im.n_frames == nframes, f"Pillow sees {im.n_frames} frames")


# ---------------------------------------------------------------------------
# JPEG
# ---------------------------------------------------------------------------

SOF_NAMES = {0xC0: "baseline", 0xC1: "extended sequential", 0xC2: "progressive",
             0xC3: "lossless", 0xC9: "arithmetic sequential", 0xCA: "arithmetic progressive"}


def check_jpeg(path, row):
    _, _, width, height, *_ = row
    with open(path, "rb") as f:
        data = f.read()
    need(data[:2] == b"\xFF\xD8", "no JPEG start marker")
    pos = 2
    sofs = []
    jfif = False
    adobe_transform = None
    while pos + 4 <= len(data):
        need(data[pos] == 0xFF, f"marker expected at byte {pos}")
        marker = data[pos + 1]
        if marker == 0xFF:
            pos += 1
            continue
        if marker == 0xD9 or marker == 0xDA:  # end of image, or the scans begin
            break
        length = struct.unpack_from(">H", data, pos + 2)[0]
        seg = data[pos + 4:pos + 2 + length]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            precision, h, w, ncomp = struct.unpack_from(">BHHB", seg)
            sofs.append((marker, precision, w, h, ncomp))
        elif marker == 0xE0 and seg[:5] == b"JFIF\x00":
            jfif = True
        elif marker == 0xEE and seg[:5] == b"Adobe" and len(seg) >= 12:
            adobe_transform = seg[11]
        pos += 2 + length
    need(len(sofs) == 1, f"{len(sofs)} frame headers, want 1")
    marker, precision, w, h, ncomp = sofs[0]
    need(marker == 0xC0, f"{SOF_NAMES.get(marker, hex(marker))} JPEG (SOF 0x{marker:02X}), want baseline")
    need(precision == 8, f"{precision} bit samples, want 8")
    need((w, h) == (width, height), f"{w} x {h}, want {width} x {height}")
    need(ncomp == 3, f"{ncomp} colour components, want 3")
    # Three components are YCbCr under JFIF, or with Adobe's transform flag 1.
    need(jfif or adobe_transform == 1, "three components but not marked as YCbCr")
    with Image.open(path) as im:
        need(im.format == "JPEG" and im.mode == "RGB", f"Pillow reads {im.format} {im.mode}")
        im.load()


# ---------------------------------------------------------------------------
# Icon
# ---------------------------------------------------------------------------

def check_ico(path, row):
    _, _, width, height, *_ = row
    with open(path, "rb") as f:
        data = f.read()
    need(len(data) >= 22, "too short for an icon")
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    need(reserved == 0 and kind == 1, f"not an icon file (type {kind})")
    need(count == 1, f"{count} images, want 1")
    w, h, colours, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6)
    w, h = w or 256, h or 256
    need((w, h) == (width, height), f"directory says {w} x {h}, want {width} x {height}")
    need(bpp == 8, f"directory says {bpp} bits per pixel, want 8")
    need(colours == 0, f"directory colour count {colours}, want 0 (= 256 colours)")
    need(offset + size <= len(data), "image data runs past the end of the file")
    dib = data[offset:offset + size]
    need(dib[:8] != b"\x89PNG\r\n\x1a\n", "image stored as PNG, want a 256 colour bitmap")
    hdr, bw, bh, bplanes, bbits, compression, _, _, _, used = struct.unpack_from("<IiiHHIIiiI", dib)
    need(hdr == 40, f"bitmap header of {hdr} bytes, want 40")
    need((bw, bh) == (width, 2 * height), f"bitmap {bw} x {bh}, want {width} x {2 * height}")
    need(bbits == 8 and compression == 0, f"bitmap {bbits} bpp, compression {compression}")
    need(used <= 256, f"bitmap colour table of {used} entries, want at most 256")
    with Image.open(path) as im:
        need(im.size == (width, height), f"Pillow reads {im.size}")
        pixels = im.convert("RGBA")
    return pixels


def check_png(path, row):
    _, _, width, height, *_ = row
    with open(path, "rb") as f:
        data = f.read()
    need(data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG")
    w, h, depth, colour_type = struct.unpack_from(">IIBB", data, 16)
    need((w, h) == (width, height), f"{w} x {h}, want {width} x {height}")
    need(colour_type == 3 and depth <= 8, f"colour type {colour_type}, depth {depth}; want a palette")
    with Image.open(path) as im:
        need(im.mode == "P", f"Pillow reads mode {im.mode}, want P")
        used = im.getcolors(256)
        need(used is not None and len(used) <= 256, "more than 256 colours")
        pixels = im.convert("RGBA")
    return pixels


def same_picture(a, b):
    """Same size and same pixels, colours compared only where a pixel is visible."""
    if a.size != b.size:
        return False
    for pa, pb in zip(a.getdata(), b.getdata()):
        if pa[3] != pb[3] or (pa[3] and pa != pb):
            return False
    return True


CHECKERS = {GIF: check_gif, JPEG: check_jpeg, ICO: check_ico, PNG: check_png}


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    folder = argv[1] if len(argv) > 1 else os.path.join(here, os.pardir, os.pardir, "assets")
    passed = failed = 0
    icons = {}
    for row in EXPECTED:
        name, kind = row[0], row[1]
        path = os.path.join(folder, name)
        try:
            need(os.path.isfile(path), "missing")
            result = CHECKERS[kind](path, row)
            if kind in (ICO, PNG):
                icons[kind] = result
                if len(icons) == 2:
                    need(same_picture(icons[ICO], icons[PNG]), "icon.ico and icon.png differ")
        except (Bad, OSError, struct.error, ValueError, IndexError) as e:
            print(f"FAIL {name}: {e}")
            failed += 1
        else:
            print(f"ok   {name}")
            passed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
