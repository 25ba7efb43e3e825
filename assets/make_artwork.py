#!/usr/bin/python3
"""Draws the tuner's artwork: the window background, the five pictures and the icon.

Everything is drawn here from scratch (gradients, shapes and lettering in
Noto Sans CJK), so the files in this folder can be remade at any time:

    /usr/bin/python3 assets/make_artwork.py [output folder]

The output is deterministic: every random choice comes from a seeded
generator, and the GIF files are assembled by our own small writer so that
frame count, delays, loop count, disposal and transparency are exactly what
the window expects (Pillow's GIF writer merges frames, drops zero delays and
crops frames to the changed area).
"""

import io
import math
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SEED = 20261212
FONT_DIR = "/usr/share/fonts/opentype/noto"
FONT_BOLD = os.path.join(FONT_DIR, "NotoSansCJK-Bold.ttc")
FONT_REGULAR = os.path.join(FONT_DIR, "NotoSansCJK-Regular.ttc")
FONT_INDEX_SC = 2  # face "Noto Sans CJK SC" inside the collections

PROGRAM_NAME = "Tavrello网络收音机"


# ---------------------------------------------------------------------------
# Small drawing helpers
# ---------------------------------------------------------------------------

def font(size, bold=True):
    return ImageFont.truetype(FONT_BOLD if bold else FONT_REGULAR, size, index=FONT_INDEX_SC)


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return tuple(int(round(lerp(a, b, t))) for a, b in zip(c1, c2))


def gradient(size, stops, horizontal=False):
    """An RGB gradient through (position 0..1, colour) stops."""
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    n = w if horizontal else h
    for i in range(n):
        t = i / max(1, n - 1)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if p0 <= t <= p1:
                c = mix(c0, c1, (t - p0) / max(1e-9, p1 - p0))
                break
        else:
            c = stops[-1][1]
        if horizontal:
            d.line([(i, 0), (i, h - 1)], fill=c)
        else:
            d.line([(0, i), (w - 1, i)], fill=c)
    return img


def radial_mask(diameter, power=1.0, inner=0.0):
    """An L mask, 255 in the middle falling to 0 at the rim of the circle."""
    g = Image.radial_gradient("L")  # 256 x 256, 0 in the centre, 255 at radius 128
    lut = []
    for v in range(256):
        r = v / 255.0
        if r <= inner:
            lut.append(255)
        else:
            t = max(0.0, 1.0 - (r - inner) / max(1e-9, 1.0 - inner))
            lut.append(int(round(255 * t ** power)))
    g = g.point(lut)
    return g.resize((max(1, int(diameter)), max(1, int(diameter))), Image.Resampling.BICUBIC)


def add_glow(img, center, diameter, colour, strength=1.0, power=2.0):
    """Adds a soft round glow of light to an RGB image."""
    m = radial_mask(diameter, power)
    if strength != 1.0:
        m = m.point(lambda v: int(min(255, v * strength)))
    layer = Image.new("RGB", img.size, (0, 0, 0))
    solid = Image.new("RGB", m.size, colour)
    layer.paste(solid, (int(center[0] - diameter / 2), int(center[1] - diameter / 2)), m)
    return ImageChops.add(img, layer)


def noise(size, rng, amplitude):
    """Seeded luminance noise 0..2*amplitude, to keep dark gradients from banding."""
    w, h = size
    raw = Image.frombytes("L", size, rng.randbytes(w * h))
    return raw.point(lambda v: v * (2 * amplitude + 1) // 256)


def add_noise(img, rng, amplitude=2):
    n = noise(img.size, rng, amplitude)
    n3 = Image.merge("RGB", (n, n, n))
    return ImageChops.add(img, n3, 1.0, -amplitude)


def star(draw, x, y, r, colour, thin=0.18):
    """A four-pointed sparkle centred at (x, y) with arm length r."""
    t = r * thin
    draw.polygon([(x - r, y), (x - t, y - t), (x, y - r), (x + t, y - t),
                  (x + r, y), (x + t, y + t), (x, y + r), (x - t, y + t)], fill=colour)


def text_size(fnt, text, stroke=0):
    l, t, r, b = fnt.getbbox(text, stroke_width=stroke)
    return r - l, b - t, l, t


def draw_centered(draw, cx, cy, text, fnt, fill, stroke=0, stroke_fill=None):
    """Draws text with its ink box centred on (cx, cy)."""
    w, h, l, t = text_size(fnt, text, stroke)
    draw.text((cx - w / 2 - l, cy - h / 2 - t), text, font=fnt, fill=fill,
              stroke_width=stroke, stroke_fill=stroke_fill)


def text_mask(size, xy, text, fnt, stroke=0):
    m = Image.new("L", size, 0)
    ImageDraw.Draw(m).text(xy, text, font=fnt, fill=255, stroke_width=stroke, stroke_fill=255)
    return m


def rounded_box(draw, box, radius, fill=None, outline=None, width=1):
    draw.rounded_rectangle(box, radius=radius, fill=fill, outline=outline, width=width)


def save_jpeg(img, path):
    # Baseline (SOF0), YCbCr, no progressive scans: the simplest JPEG any decoder reads.
    img.convert("RGB").save(path, "JPEG", quality=90, progressive=False, optimize=True,
                            subsampling="4:2:0")


# ---------------------------------------------------------------------------
# GIF writer
# ---------------------------------------------------------------------------

def lzw_encode(indices, min_code_size=8):
    """GIF flavoured LZW of a sequence of palette indices (0..255)."""
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    bit_buffer = 0
    bit_count = 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    code_size = min_code_size + 1
    table = {}
    next_code = eoi + 1
    emit(clear, code_size)
    prefix = indices[0]
    for c in indices[1:]:
        key = (prefix << 8) | c
        code = table.get(key)
        if code is not None:
            prefix = code
            continue
        emit(prefix, code_size)
        table[key] = next_code
        next_code += 1
        if next_code == 4096:
            # Table full: start over rather than let the decoder run out of codes.
            emit(clear, code_size)
            table = {}
            next_code = eoi + 1
            code_size = min_code_size + 1
        elif next_code > (1 << code_size):
            # The decoder adds its entries one code later than we do, so it
            # widens its codes once our next free code passes the limit.
            code_size += 1
        prefix = c
    emit(prefix, code_size)
    emit(eoi, code_size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def write_gif(path, size, frames, palette, delay_cs, transparent=None, disposal=1, loop=0):
    """Writes an animated GIF89a: one global 256 colour table, every frame full size.

    frames: list of bytes, one palette index per pixel, row by row.
    palette: 256 (r, g, b) tuples.
    """
    w, h = size
    assert len(palette) == 256
    out = bytearray(b"GIF89a")
    out += w.to_bytes(2, "little") + h.to_bytes(2, "little")
    out += bytes([0xF7, 0, 0])  # global table of 2^(7+1) colours, 8 bit colour resolution
    for rgb in palette:
        out += bytes(rgb)
    # Application extension asking the viewer to repeat the frames (0 = for ever).
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + loop.to_bytes(2, "little") + b"\x00"
    for indices in frames:
        assert len(indices) == w * h
        packed = (disposal << 2) | (1 if transparent is not None else 0)
        out += bytes([0x21, 0xF9, 4, packed]) + delay_cs.to_bytes(2, "little")
        out += bytes([transparent or 0, 0])
        out += b"\x2C" + (0).to_bytes(2, "little") * 2
        out += w.to_bytes(2, "little") + h.to_bytes(2, "little") + b"\x00"
        out.append(8)
        out += sub_blocks(lzw_encode(indices, 8))
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)


def shared_palette(images, colours):
    """Median-cut palette of `colours` entries over all the given RGB images."""
    strip = Image.new("RGB", (images[0].width, sum(i.height for i in images)))
    y = 0
    for im in images:
        strip.paste(im, (0, y))
        y += im.height
    q = strip.quantize(colors=colours, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    pal = q.getpalette()[:colours * 3]
    return [tuple(pal[i:i + 3]) for i in range(0, len(pal), 3)]


def map_to_palette(img, palette):
    """Palette indices (bytes) of an RGB image, nearest colour, no dithering."""
    flat = []
    for rgb in palette:
        flat.extend(rgb)
    flat.extend(palette[-1] * (256 - len(palette)))  # padding repeats the last real colour
    pimg = Image.new("P", (1, 1))
    pimg.putpalette(flat)
    q = img.convert("RGB").quantize(palette=pimg, dither=Image.Dither.NONE)
    top = len(palette) - 1
    return bytes(min(v, top) for v in q.tobytes())


def verify_gif(path, size, frames, palette, transparent):
    """Decodes the written file with Pillow and compares every pixel of every frame."""
    with Image.open(path) as im:
        assert im.n_frames == len(frames), (path, im.n_frames)
        for i, indices in enumerate(frames):
            im.seek(i)
            got = im.convert("RGBA").tobytes()
            want = bytearray()
            for v in indices:
                if v == transparent:
                    want += b"\x00\x00\x00\x00"
                else:
                    want += bytes(palette[v]) + b"\xff"
            # Pillow may put any colour under fully transparent pixels: compare alpha,
            # and colour only where the pixel is opaque.
            for p in range(0, len(want), 4):
                if want[p + 3] != got[p + 3] or (want[p + 3] and want[p:p + 3] != got[p:p + 3]):
                    raise SystemExit(f"{path}: frame {i} pixel {p // 4} decodes wrongly")


# ---------------------------------------------------------------------------
# background.jpg: 1024 x 768, nearly black with soft streaks of light
# ---------------------------------------------------------------------------

def streak_points(rng, w, y0, slope, amp, period, phase, offset):
    pts = []
    for x in range(-80, w + 81, 6):
        y = y0 + slope * x + amp * math.sin(2 * math.pi * x / period + phase) + offset
        pts.append((x, y))
    return pts


def draw_faded_polyline(draw, pts, colour, width, fade_from, fade_to):
    """A polyline whose brightness swells and fades along its length."""
    n = len(pts) - 1
    for i in range(n):
        t = i / n
        if t < fade_from or t > fade_to:
            continue
        u = (t - fade_from) / (fade_to - fade_from)
        k = math.sin(math.pi * u) ** 1.5
        c = tuple(int(v * k) for v in colour)
        draw.line([pts[i], pts[i + 1]], fill=c, width=width)


def make_background(path, rng):
    w, h = 1024, 768
    img = gradient((w, h), [(0.0, (6, 6, 14)), (0.55, (4, 4, 10)), (1.0, (9, 5, 16))])

    glow = Image.new("RGB", (w, h))
    mid = Image.new("RGB", (w, h))
    core = Image.new("RGB", (w * 2, h * 2))
    dg, dm, dc = ImageDraw.Draw(glow), ImageDraw.Draw(mid), ImageDraw.Draw(core)

    # Bundles of gently waving light trails sweeping across the picture.
    bundles = [
        # y0, slope, amp, period, colour, lines, spread
        (110, 0.42, 60, 900, (60, 110, 255), 7, 9),
        (520, -0.30, 45, 760, (150, 80, 240), 6, 8),
        (300, 0.12, 80, 1200, (40, 190, 200), 5, 11),
        (700, -0.18, 35, 640, (240, 150, 60), 4, 7),
        (-40, 0.65, 50, 1000, (200, 90, 200), 4, 10),
    ]
    for y0, slope, amp, period, colour, lines, spread in bundles:
        phase = rng.uniform(0, 2 * math.pi)
        f0 = rng.uniform(0.0, 0.25)
        f1 = rng.uniform(0.75, 1.0)
        for j in range(lines):
            off = (j - lines / 2) * spread + rng.uniform(-3, 3)
            pts = streak_points(rng, w, y0, slope, amp * (1 + 0.04 * j), period, phase + 0.05 * j, off)
            bright = rng.uniform(0.45, 1.0)
            c = tuple(int(v * bright) for v in colour)
            draw_faded_polyline(dg, pts, tuple(v // 3 for v in c), 16, f0, f1)
            draw_faded_polyline(dm, pts, tuple(v // 2 for v in c), 4, f0, f1)
            pts2 = [(x * 2, y * 2) for x, y in pts]
            draw_faded_polyline(dc, pts2, c, 2, f0 + 0.05, f1 - 0.05)

    glow = glow.filter(ImageFilter.GaussianBlur(26))
    mid = mid.filter(ImageFilter.GaussianBlur(5))
    core = core.filter(ImageFilter.GaussianBlur(1.2)).reduce(2)
    light = ImageChops.add(ImageChops.add(glow, mid), core)
    light = light.point(lambda v: int(v * 0.62))
    img = ImageChops.add(img, light)

    # Faint motes of dust and a few out-of-focus discs.
    dust = Image.new("RGB", (w, h))
    dd = ImageDraw.Draw(dust)
    for _ in range(220):
        x, y = rng.uniform(0, w), rng.uniform(0, h)
        b = rng.uniform(20, 90)
        tint = rng.choice([(0.7, 0.8, 1.0), (0.9, 0.8, 1.0), (1.0, 0.9, 0.7)])
        r = rng.choice([0.6, 0.8, 1.0, 1.4])
        dd.ellipse([x - r, y - r, x + r, y + r], fill=tuple(int(b * k) for k in tint))
    dust = dust.filter(ImageFilter.GaussianBlur(0.7))
    bokeh = Image.new("RGB", (w, h))
    db = ImageDraw.Draw(bokeh)
    for _ in range(26):
        x, y = rng.uniform(0, w), rng.uniform(0, h)
        r = rng.uniform(8, 30)
        b = rng.uniform(5, 14)
        tint = rng.choice([(0.5, 0.7, 1.0), (0.8, 0.6, 1.0), (0.5, 1.0, 1.0)])
        db.ellipse([x - r, y - r, x + r, y + r], fill=tuple(int(b * k) for k in tint))
    bokeh = bokeh.filter(ImageFilter.GaussianBlur(3))
    img = ImageChops.add(img, ImageChops.add(dust, bokeh))

    # Darken towards the corners.
    vignette = radial_mask(int(math.hypot(w, h)) + 2, power=0.7, inner=0.25)
    vignette = vignette.point(lambda v: 110 + v * 145 // 255)
    vx = (vignette.width - w) // 2
    vy = (vignette.height - h) // 2
    vignette = vignette.crop((vx, vy, vx + w, vy + h))
    img = ImageChops.multiply(img, Image.merge("RGB", (vignette,) * 3))

    img = add_noise(img, rng, 2)
    save_jpeg(img, path)


# ---------------------------------------------------------------------------
# banner.gif: 234 x 60, 5 frames, the program's name with sparks
# ---------------------------------------------------------------------------

def make_banner(path, rng):
    w, h = 234, 60
    ss = 4
    W, H = w * ss, h * ss
    # The window shows 232 x 56 of it; keep the lettering inside that, with room to spare.
    visible_w, visible_h = 232, 56

    ground = gradient((W, H), [(0.0, (22, 26, 58)), (0.5, (10, 12, 32)), (1.0, (26, 10, 44))],
                      horizontal=True)
    shade = gradient((W, H), [(0.0, (0, 0, 0)), (0.45, (14, 16, 30)), (1.0, (0, 0, 0))])
    ground = ImageChops.add(ground, shade)
    fnt = font(22 * ss)
    tw, th, tl, tt = text_size(fnt, PROGRAM_NAME)
    tx = (visible_w * ss - tw) / 2 - tl
    ty = (visible_h * ss - th) / 2 - tt
    # A cool halo behind the letters.
    halo_mask = text_mask((W, H), (tx, ty), PROGRAM_NAME, fnt, stroke=3 * ss)
    halo_mask = halo_mask.filter(ImageFilter.GaussianBlur(5 * ss))
    halo = Image.new("RGB", (W, H), (60, 140, 255))
    base = Image.composite(halo, ground, halo_mask.point(lambda v: v * 7 // 10))
    # Thin rule under the name.
    d = ImageDraw.Draw(base)
    rule_y = ty + tt + th + 5 * ss
    for x in range(int(tx + tl), int(tx + tl + tw)):
        u = (x - (tx + tl)) / tw
        k = math.sin(math.pi * u) ** 0.8
        d.line([(x, rule_y), (x, rule_y + ss - 1)], fill=mix((20, 24, 50), (150, 190, 255), k))

    letters_mask = text_mask((W, H), (tx, ty), PROGRAM_NAME, fnt)
    letters = Image.new("RGB", (W, H), (255, 255, 255))
    ink_box = letters_mask.getbbox()
    # The box in the window cuts off 2 columns on the right and 4 rows at the bottom.
    assert ink_box[2] <= (w - 3) * ss and ink_box[3] <= (h - 5) * ss, ink_box

    frames_rgb = []
    for f in range(5):
        frm = base.copy()
        # A pale sheen that moves along the name from frame to frame.
        sheen_x = ink_box[0] + (ink_box[2] - ink_box[0]) * (f + 0.5) / 5
        frm = add_glow(frm, (sheen_x, H / 2), 46 * ss, (40, 60, 110), 1.0, 2.2)
        frm.paste(letters, (0, 0), letters_mask)
        # Sparks: small glints, a fresh set every frame.
        sparks = Image.new("RGB", (W, H))
        ds = ImageDraw.Draw(sparks)
        frng = random.Random(SEED * 7 + f)
        placed = 0
        while placed < 9:
            x = frng.uniform(6, visible_w - 8) * ss
            r = frng.uniform(2.5, 5.5) * ss
            y = frng.uniform(6 * ss + r, (visible_h - 6) * ss - r)
            # Sparks play around the name, never over its letters.
            if (ink_box[0] - r - ss < x < ink_box[2] + r + ss
                    and ink_box[1] - r - ss < y < ink_box[3] + r + ss):
                continue
            placed += 1
            colour = frng.choice([(255, 255, 255), (255, 230, 140), (150, 210, 255)])
            star(ds, x, y, r, colour)
            ds.ellipse([x - ss, y - ss, x + ss, y + ss], fill=(255, 255, 255))
        spark_glow = sparks.filter(ImageFilter.GaussianBlur(2 * ss))
        frm = ImageChops.add(frm, ImageChops.add(sparks, spark_glow))
        frames_rgb.append(frm.reduce(ss))

    palette = shared_palette(frames_rgb, 256)
    frames = [map_to_palette(fr, palette) for fr in frames_rgb]
    write_gif(path, (w, h), frames, palette, delay_cs=0, transparent=None, disposal=1)
    verify_gif(path, (w, h), frames, palette, None)


# ---------------------------------------------------------------------------
# greeting.gif: 371 x 243, 4 frames of 150 ms, glittering welcome and butterflies
# ---------------------------------------------------------------------------

def butterfly(layer, cx, cy, size, flap, angle, colours):
    """Draws a butterfly seen from above; flap 1.0 = wings open, small = wings raised."""
    ss_layer = Image.new("RGBA", (int(size * 2.4), int(size * 2.4)), (0, 0, 0, 0))
    d = ImageDraw.Draw(ss_layer)
    ox, oy = ss_layer.width / 2, ss_layer.height / 2
    upper, lower, edge, spot = colours

    def wing(points, fill, outline):
        pts = [(ox + x * flap, oy + y) for x, y in points]
        d.polygon(pts, fill=fill, outline=outline)
        d.line(pts + [pts[0]], fill=outline, width=max(1, int(size * 0.05)))

    s = size
    for side in (-1, 1):
        up = [(side * 0.05 * s, -0.05 * s), (side * 0.35 * s, -0.75 * s), (side * 0.80 * s, -0.85 * s),
              (side * 1.00 * s, -0.55 * s), (side * 0.85 * s, -0.15 * s), (side * 0.10 * s, 0.05 * s)]
        lo = [(side * 0.08 * s, 0.02 * s), (side * 0.70 * s, 0.05 * s), (side * 0.80 * s, 0.45 * s),
              (side * 0.50 * s, 0.80 * s), (side * 0.20 * s, 0.70 * s), (side * 0.05 * s, 0.25 * s)]
        wing(lo, lower, edge)
        wing(up, upper, edge)
        # Eye spots on the wings.
        for (sx, sy, sr) in ((0.62, -0.50, 0.13), (0.45, 0.42, 0.10)):
            x = ox + side * sx * s * flap
            y = oy + sy * s
            r = sr * s
            d.ellipse([x - r * max(flap, 0.25), y - r, x + r * max(flap, 0.25), y + r], fill=spot)
    # Body and antennae.
    d.ellipse([ox - 0.07 * s, oy - 0.45 * s, ox + 0.07 * s, oy + 0.62 * s], fill=edge)
    d.ellipse([ox - 0.10 * s, oy - 0.60 * s, ox + 0.10 * s, oy - 0.40 * s], fill=edge)
    for side in (-1, 1):
        d.line([(ox, oy - 0.55 * s), (ox + side * 0.30 * s, oy - 1.05 * s)], fill=edge,
               width=max(1, int(s * 0.04)))
        d.ellipse([ox + side * 0.30 * s - 0.05 * s, oy - 1.10 * s, ox + side * 0.30 * s + 0.05 * s,
                   oy - 1.00 * s], fill=edge)
    rotated = ss_layer.rotate(angle, resample=Image.Resampling.BICUBIC, expand=False)
    layer.alpha_composite(rotated, (int(cx - rotated.width / 2), int(cy - rotated.height / 2)))


def greeting_frames():
    """The four frames of the greeting as RGBA pictures."""
    w, h = 371, 243
    ss = 4
    W, H = w * ss, h * ss
    title = "欢迎收听"

    fnt_title = font(62 * ss)
    stroke = 2 * ss
    tw, th, tl, tt = text_size(fnt_title, title, stroke)
    title_xy = ((W - tw) / 2 - tl, (H - th) / 2 - tt)
    fill_mask = text_mask((W, H), title_xy, title, fnt_title)
    outer_mask = text_mask((W, H), title_xy, title, fnt_title, stroke)

    ink = fill_mask.getbbox()
    gold_band = gradient((W, ink[3] - ink[1]), [(0.0, (255, 252, 200)), (0.30, (255, 230, 90)),
                                                (0.55, (255, 180, 30)), (0.80, (255, 120, 50)),
                                                (1.0, (255, 80, 120))])
    gold = Image.new("RGB", (W, H), (255, 80, 120))
    gold.paste(gold_band, (0, ink[1]))

    butterflies = [
        # x, y, size, angle, colours (upper wing, lower wing, edge, spots), phase
        (52, 34, 26, 18, ((90, 150, 255, 255), (170, 110, 255, 255), (30, 20, 60, 255),
                          (255, 255, 255, 255)), 0),
        (322, 40, 22, -22, ((255, 150, 40, 255), (255, 90, 60, 255), (60, 25, 10, 255),
                            (255, 240, 180, 255)), 1),
        (40, 200, 18, -30, ((255, 120, 200, 255), (255, 190, 90, 255), (70, 20, 50, 255),
                            (255, 255, 255, 255)), 2),
        (330, 206, 20, 28, ((70, 220, 200, 255), (80, 140, 255, 255), (10, 40, 50, 255),
                            (255, 255, 210, 255)), 3),
    ]
    flaps = [1.0, 0.62, 0.22, 0.62]
    bob = [0.0, -2.0, -3.0, -1.0]

    frames_rgba = []
    for f in range(4):
        frng = random.Random(SEED * 11 + f)
        layer = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        # Dark-red rim so the words read on light and dark ground alike.
        rim = Image.new("RGBA", (W, H), (120, 10, 40, 255))
        layer.paste(rim, (0, 0), outer_mask)
        # Golden words with a diagonal shimmer that slides along them frame by frame.
        words = gold.copy()
        shimmer = Image.new("L", (W, H), 0)
        dsh = ImageDraw.Draw(shimmer)
        sx = (40 + f * 90) * ss
        dsh.polygon([(sx, 0), (sx + 38 * ss, 0), (sx - 50 * ss, H), (sx - 88 * ss, H)], fill=170)
        shimmer = shimmer.filter(ImageFilter.GaussianBlur(10 * ss))
        words = Image.composite(Image.new("RGB", (W, H), (255, 255, 235)), words, shimmer)
        layer.paste(words, (0, 0), fill_mask)

        # Glitter: bright specks on the letters, and twinkles around them.
        glitter = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        dg = ImageDraw.Draw(glitter)
        box = fill_mask.getbbox()
        placed = 0
        while placed < 70:
            x = frng.uniform(box[0], box[2])
            y = frng.uniform(box[1], box[3])
            if fill_mask.getpixel((int(x), int(y))) < 200:
                continue
            r = frng.uniform(0.8, 1.8) * ss
            colour = frng.choice([(255, 255, 255, 255), (255, 255, 190, 255), (255, 220, 250, 255)])
            dg.ellipse([x - r, y - r, x + r, y + r], fill=colour)
            placed += 1
        for _ in range(9):
            x = frng.uniform(box[0] - 10 * ss, box[2] + 10 * ss)
            y = frng.uniform(box[1] - 14 * ss, box[3] + 10 * ss)
            star(dg, x, y, frng.uniform(4, 9) * ss, (255, 255, 220, 255), thin=0.14)
        # Glitter only over the letters or as free-standing twinkles; both are opaque.
        layer.alpha_composite(glitter)

        for i, (x, y, size, angle, colours, phase) in enumerate(butterflies):
            k = (f + phase) % 4
            dx = math.sin((f + phase) * math.pi / 2) * 3
            butterfly(layer, (x + dx) * ss, (y + bob[k]) * ss, size * ss, flaps[k],
                      angle + (f % 2) * 6 - 3, colours)
        frames_rgba.append(layer.resize((w, h), Image.Resampling.BOX))
    return frames_rgba


def make_greeting(path, rng):
    w, h = 371, 243
    frames_rgba = greeting_frames()
    # GIF transparency is on or off: a pixel counts as opaque from half coverage up.
    opaque_rgb = []
    alphas = []
    for fr in frames_rgba:
        a = fr.getchannel("A").point(lambda v: 255 if v >= 128 else 0)
        alphas.append(a)
        # Undo the premultiplied darkening at the edges before choosing colours.
        rgb = Image.new("RGB", fr.size, (0, 0, 0))
        rgb.paste(fr.convert("RGB"), (0, 0), a)
        opaque_rgb.append(rgb)
    strip_pixels = []
    for rgb, a in zip(opaque_rgb, alphas):
        for px, al in zip(rgb.getdata(), a.getdata()):
            if al:
                strip_pixels.append(px)
    strip = Image.new("RGB", (len(strip_pixels), 1))
    strip.putdata(strip_pixels)
    palette = shared_palette([strip], 255)
    # Index 0 is the transparent colour, the drawn colours follow.
    full_palette = [(0, 0, 0)] + palette + [palette[-1]] * (255 - len(palette))
    frames = []
    for rgb, a in zip(opaque_rgb, alphas):
        idx = map_to_palette(rgb, palette)
        frames.append(bytes(i + 1 if al else 0 for i, al in zip(idx, a.tobytes())))
    for i, fr in enumerate(frames):
        share = fr.count(0) / len(fr)
        if not 0.80 < share < 0.92:
            raise SystemExit(f"greeting frame {i}: transparent share {share:.3f} out of range")
    write_gif(path, (w, h), frames, full_palette, delay_cs=15, transparent=0, disposal=2)
    verify_gif(path, (w, h), frames, full_palette, 0)


# ---------------------------------------------------------------------------
# emblem.jpg: 207 x 217, an exhibition emblem
# ---------------------------------------------------------------------------

def make_emblem(path, rng):
    w, h = 207, 217
    ss = 4
    W, H = w * ss, h * ss
    img = gradient((W, H), [(0.0, (255, 255, 255)), (1.0, (226, 236, 246))])
    d = ImageDraw.Draw(img)
    cx, cy = W / 2, 84 * ss
    # Six petals turning around a centre: nations meeting at one place.
    petal_colours = [(0, 150, 200), (0, 110, 190), (60, 80, 190), (120, 70, 190), (0, 170, 150),
                     (30, 190, 110)]
    for i, col in enumerate(petal_colours):
        a = i * math.pi / 3
        petal = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        dp = ImageDraw.Draw(petal)
        pts = []
        for k in range(41):
            t = k / 40
            # A teardrop swept sideways, so the ring seems to turn.
            r = 72 * ss * t
            wdt = 22 * ss * math.sin(math.pi * t) ** 0.9
            ang = a + 0.9 * t
            x = cx + r * math.cos(ang) - wdt * math.sin(ang) * 0.5
            y = cy + r * math.sin(ang) + wdt * math.cos(ang) * 0.5
            pts.append((x, y))
        for k in range(40, -1, -1):
            t = k / 40
            r = 72 * ss * t
            wdt = 22 * ss * math.sin(math.pi * t) ** 0.9
            ang = a + 0.9 * t
            x = cx + r * math.cos(ang) + wdt * math.sin(ang) * 0.5
            y = cy + r * math.sin(ang) - wdt * math.cos(ang) * 0.5
            pts.append((x, y))
        dp.polygon(pts, fill=col + (220,))
        img.paste(petal.convert("RGB"), (0, 0), petal.getchannel("A"))
    # The centre: a sun.
    d.ellipse([cx - 17 * ss, cy - 17 * ss, cx + 17 * ss, cy + 17 * ss], fill=(255, 255, 255))
    d.ellipse([cx - 12 * ss, cy - 12 * ss, cx + 12 * ss, cy + 12 * ss], fill=(255, 170, 30))
    d.ellipse([cx - 6 * ss, cy - 6 * ss, cx + 2 * ss, cy + 2 * ss], fill=(255, 220, 120))
    # Ring around the petals.
    d.ellipse([cx - 86 * ss, cy - 86 * ss, cx + 86 * ss, cy + 86 * ss], outline=(0, 90, 160),
              width=3 * ss)
    # Word mark below.
    draw_centered(d, W / 2, 186 * ss, "EXPO", font(30 * ss), (0, 70, 140))
    draw_centered(d, W / 2, 207 * ss, "2026 · 环球博览会", font(10 * ss, bold=False), (60, 90, 130))
    save_jpeg(img.reduce(ss), path)


# ---------------------------------------------------------------------------
# pavilion.jpg: 493 x 493, the pavilion lit against a dusk sky
# ---------------------------------------------------------------------------

def make_pavilion(path, rng):
    w = h = 493
    ss = 3
    W, H = w * ss, h * ss
    horizon = int(H * 0.72)
    sky = gradient((W, horizon), [(0.0, (18, 22, 64)), (0.40, (60, 46, 120)), (0.70, (170, 80, 120)),
                                  (0.88, (240, 140, 90)), (1.0, (255, 190, 120))])
    img = Image.new("RGB", (W, H))
    img.paste(sky, (0, 0))
    # Stars in the upper sky.
    d = ImageDraw.Draw(img)
    for _ in range(70):
        x, y = rng.uniform(0, W), rng.uniform(0, horizon * 0.45)
        b = rng.uniform(120, 255) * (1 - y / (horizon * 0.45)) ** 0.5
        r = rng.choice([1, 1, 1.5, 2])
        d.ellipse([x - r, y - r, x + r, y + r], fill=(int(b), int(b), int(min(255, b * 1.05))))
    # A glow of the set sun behind the building.
    img = add_glow(img, (W * 0.62, horizon), W * 0.9, (90, 40, 20), 1.0, 1.6)

    # The pavilion: a wide base, a colonnade and a ribbed glass dome, lit from within.
    cx = W / 2
    base_top = horizon - 70 * ss
    d = ImageDraw.Draw(img)
    ground = gradient((W, H - horizon), [(0.0, (40, 30, 50)), (1.0, (12, 10, 20))])
    img.paste(ground, (0, horizon))
    # Dome.
    dome_r = 120 * ss
    dome_cy = base_top - 58 * ss
    dome = Image.new("RGB", (W, H))
    ddm = ImageDraw.Draw(dome)
    for k in range(dome_r, 0, -2):
        t = k / dome_r
        col = mix((255, 230, 160), (80, 110, 170), t ** 1.4)
        ddm.pieslice([cx - k, dome_cy - k * 0.9, cx + k, dome_cy + k * 0.9], 180, 360, fill=col)
    mask = Image.new("L", (W, H), 0)
    ImageDraw.Draw(mask).pieslice([cx - dome_r, dome_cy - dome_r * 0.9, cx + dome_r,
                                   dome_cy + dome_r * 0.9], 180, 360, fill=255)
    img.paste(dome, (0, 0), mask)
    d = ImageDraw.Draw(img)
    # Ribs of the dome.
    for i in range(1, 12):
        a = math.pi * i / 12
        pts = []
        for k in range(31):
            v = k / 30 * math.pi / 2
            x = cx - dome_r * math.cos(a) * math.cos(v)
            y = dome_cy - dome_r * 0.9 * math.sin(v)
            pts.append((x, y))
        d.line(pts, fill=(50, 40, 70), width=2 * ss)
    for k in (0.35, 0.65, 0.88):
        r = dome_r * math.cos(k * math.pi / 2)
        y = dome_cy - dome_r * 0.9 * math.sin(k * math.pi / 2)
        d.line([(cx - r, y), (cx + r, y)], fill=(50, 40, 70), width=2 * ss)
    # Lantern on top with a beacon.
    top = dome_cy - dome_r * 0.9
    d.rectangle([cx - 6 * ss, top - 22 * ss, cx + 6 * ss, top], fill=(60, 50, 80))
    d.line([(cx, top - 40 * ss), (cx, top - 22 * ss)], fill=(60, 50, 80), width=2 * ss)
    img = add_glow(img, (cx, top - 42 * ss), 40 * ss, (255, 120, 90), 1.0, 2.0)
    d = ImageDraw.Draw(img)
    d.ellipse([cx - 3 * ss, top - 45 * ss, cx + 3 * ss, top - 39 * ss], fill=(255, 220, 200))
    # Drum below the dome.
    d.rectangle([cx - dome_r, dome_cy, cx + dome_r, base_top - 18 * ss], fill=(70, 60, 90))
    for i in range(13):
        x = cx - dome_r + (i + 0.5) * (2 * dome_r) / 13
        d.rectangle([x - 5 * ss, dome_cy + 6 * ss, x + 5 * ss, base_top - 26 * ss], fill=(255, 210, 130))
    d.rectangle([cx - dome_r - 10 * ss, base_top - 18 * ss, cx + dome_r + 10 * ss, base_top],
                fill=(95, 80, 110))
    # Wide base with a colonnade and lit bays.
    base_w = 205 * ss
    d.rectangle([cx - base_w, base_top, cx + base_w, horizon], fill=(45, 38, 62))
    d.rectangle([cx - base_w - 8 * ss, base_top - 6 * ss, cx + base_w + 8 * ss, base_top + 4 * ss],
                fill=(120, 100, 130))
    bays = 15
    for i in range(bays):
        x0 = cx - base_w + 10 * ss + i * (2 * base_w - 20 * ss) / bays
        x1 = x0 + (2 * base_w - 20 * ss) / bays - 8 * ss
        warm = mix((255, 200, 110), (255, 240, 190), abs(i - bays // 2) / (bays / 2))
        d.rectangle([x0, base_top + 14 * ss, x1, horizon - 6 * ss], fill=warm)
        d.rectangle([x0, base_top + 14 * ss, x1, base_top + 24 * ss], fill=mix(warm, (255, 255, 255), 0.4))
    # Columns in front of the bays.
    for i in range(bays + 1):
        x = cx - base_w + 6 * ss + i * (2 * base_w - 20 * ss) / bays
        d.rectangle([x - 2 * ss, base_top + 8 * ss, x + 4 * ss, horizon], fill=(60, 50, 78))
    # Steps.
    for k in range(4):
        y = horizon + k * 5 * ss
        d.rectangle([cx - base_w - 10 * ss - k * 8 * ss, y, cx + base_w + 10 * ss + k * 8 * ss,
                     y + 5 * ss], fill=mix((90, 80, 100), (50, 44, 60), k / 3))
    # Trees in silhouette at both sides: clusters of round crowns.
    for side in (-1, 1):
        for k in range(3):
            tx = cx + side * (222 + k * 14) * ss
            d.rectangle([tx - 2 * ss, horizon - 30 * ss, tx + 2 * ss, horizon], fill=(14, 12, 26))
            top = horizon - (52 + rng.uniform(0, 22)) * ss
            for _ in range(7):
                r = rng.uniform(10, 17) * ss
                x = tx + rng.uniform(-14, 14) * ss
                y = top + rng.uniform(0, 26) * ss
                d.ellipse([x - r, y - r, x + r, y + r], fill=(14, 12, 26))
    # Reflecting pool: the lit building mirrored about the water line, darker,
    # broken into bands that drift sideways like small waves.
    pool_top = horizon + 22 * ss
    depth = H - pool_top
    refl = img.crop((0, pool_top - depth, W, pool_top)).transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    refl = refl.filter(ImageFilter.GaussianBlur(1.2 * ss))
    rippled = Image.new("RGB", refl.size)
    y = 0
    band = 0
    while y < depth:
        hgt = int((2 + y / depth * 7) * ss)
        dx = int(round(2 * ss * math.sin(band * 1.7)))
        strip = refl.crop((0, y, W, y + hgt))
        shade = 0.80 + 0.20 * (band % 2)
        strip = strip.point(lambda v, k=shade: int(v * k))
        rippled.paste(strip, (dx, y))
        y += hgt
        band += 1
    water = gradient(rippled.size, [(0.0, (30, 30, 60)), (1.0, (8, 8, 20))])
    img.paste(Image.blend(water, rippled, 0.6), (0, pool_top))
    d = ImageDraw.Draw(img)
    d.line([(0, pool_top), (W, pool_top)], fill=(150, 120, 140), width=ss)
    # Search lights sweeping up into the sky.
    beams = Image.new("RGB", (W, H))
    db = ImageDraw.Draw(beams)
    for bx, ang in ((cx - 150 * ss, -0.35), (cx + 150 * ss, 0.30)):
        tipx = bx + math.sin(ang) * H
        tipy = base_top - math.cos(ang) * H
        db.polygon([(bx - 3 * ss, base_top), (bx + 3 * ss, base_top), (tipx + 30 * ss, tipy),
                    (tipx - 30 * ss, tipy)], fill=(40, 36, 30))
    beams = beams.filter(ImageFilter.GaussianBlur(6 * ss))
    sky_mask = Image.new("L", (W, H), 0)
    ImageDraw.Draw(sky_mask).rectangle([0, 0, W, base_top], fill=255)
    img = Image.composite(ImageChops.add(img, beams), img, sky_mask)
    img = add_noise(img, rng, 1)
    save_jpeg(img.resize((w, h), Image.Resampling.LANCZOS), path)


# ---------------------------------------------------------------------------
# advert.jpg: 298 x 248, a software advertisement
# ---------------------------------------------------------------------------

def make_advert(path, rng):
    w, h = 298, 248
    ss = 4
    W, H = w * ss, h * ss
    img = gradient((W, H), [(0.0, (20, 90, 200)), (0.55, (10, 50, 140)), (1.0, (6, 24, 70))])
    img = add_glow(img, (W * 0.28, H * 0.45), 230 * ss, (60, 120, 200), 0.9, 1.8)
    d = ImageDraw.Draw(img)
    # Diagonal light rays.
    rays = Image.new("RGB", (W, H))
    dr = ImageDraw.Draw(rays)
    for i in range(7):
        x = (i * 50 - 40) * ss
        dr.polygon([(x, 0), (x + 18 * ss, 0), (x + 120 * ss, H), (x + 100 * ss, H)], fill=(14, 22, 40))
    img = ImageChops.add(img, rays.filter(ImageFilter.GaussianBlur(4 * ss)))
    d = ImageDraw.Draw(img)

    # The product box, in three quarter view.
    bx, by, bw, bh, depth = 22 * ss, 46 * ss, 92 * ss, 126 * ss, 26 * ss
    front = [(bx, by), (bx + bw, by), (bx + bw, by + bh), (bx, by + bh)]
    side = [(bx + bw, by), (bx + bw + depth, by - 14 * ss), (bx + bw + depth, by + bh - 14 * ss),
            (bx + bw, by + bh)]
    topf = [(bx, by), (bx + depth, by - 14 * ss), (bx + bw + depth, by - 14 * ss), (bx + bw, by)]
    shadow = Image.new("L", (W, H), 0)
    ImageDraw.Draw(shadow).ellipse([bx - 6 * ss, by + bh - 6 * ss, bx + bw + depth + 20 * ss,
                                    by + bh + 14 * ss], fill=140)
    shadow = shadow.filter(ImageFilter.GaussianBlur(6 * ss))
    img.paste((0, 10, 30), (0, 0), shadow)
    d = ImageDraw.Draw(img)
    face = gradient((bw, bh), [(0.0, (255, 140, 40)), (0.6, (235, 70, 40)), (1.0, (170, 30, 60))])
    fm = Image.new("L", (W, H), 0)
    ImageDraw.Draw(fm).polygon(front, fill=255)
    layer = Image.new("RGB", (W, H))
    layer.paste(face, (bx, by))
    img.paste(layer, (0, 0), fm)
    d = ImageDraw.Draw(img)
    d.polygon(side, fill=(140, 30, 40))
    d.polygon(topf, fill=(255, 190, 120))
    # Logo on the box: a play triangle inside a ring with waves.
    lx, ly = bx + bw / 2, by + 46 * ss
    d.ellipse([lx - 28 * ss, ly - 28 * ss, lx + 28 * ss, ly + 28 * ss], fill=(255, 255, 255))
    d.ellipse([lx - 23 * ss, ly - 23 * ss, lx + 23 * ss, ly + 23 * ss], fill=(240, 90, 40))
    d.polygon([(lx - 8 * ss, ly - 13 * ss), (lx - 8 * ss, ly + 13 * ss), (lx + 14 * ss, ly)],
              fill=(255, 255, 255))
    draw_centered(d, lx, by + 94 * ss, "飞音", font(22 * ss), (255, 255, 255))
    draw_centered(d, lx, by + 114 * ss, "FEIYIN PLAYER", font(8 * ss), (255, 230, 210))
    draw_centered(d, bx + bw + depth / 2, by + bh / 2 - 7 * ss, "3", font(16 * ss), (255, 190, 170))

    # Headline and selling points.
    tx = 150 * ss
    d.text((tx, 30 * ss), "飞音播放器 3", font=font(21 * ss), fill=(255, 255, 255))
    d.text((tx + 1 * ss, 62 * ss), "FeiYin Player 3.0", font=font(11 * ss), fill=(160, 210, 255))
    bullets = ["高清音视频", "网络电台一点即听", "小巧 · 免费 · 无广告"]
    for i, text in enumerate(bullets):
        y = 90 * ss + i * 22 * ss
        d.ellipse([tx + 1 * ss, y + 6 * ss, tx + 7 * ss, y + 12 * ss], fill=(255, 200, 60))
        d.text((tx + 12 * ss, y), text, font=font(11 * ss, bold=False), fill=(230, 240, 255))
    # Call to action.
    btn = [tx, 166 * ss, tx + 132 * ss, 200 * ss]
    glow = Image.new("L", (W, H), 0)
    ImageDraw.Draw(glow).rounded_rectangle(btn, radius=10 * ss, fill=200)
    glow = glow.filter(ImageFilter.GaussianBlur(6 * ss))
    img.paste((255, 210, 80), (0, 0), glow.point(lambda v: v // 2))
    btn_face = gradient((btn[2] - btn[0], btn[3] - btn[1]),
                        [(0.0, (120, 230, 90)), (0.5, (40, 180, 60)), (1.0, (20, 130, 40))])
    bm = Image.new("L", btn_face.size, 0)
    ImageDraw.Draw(bm).rounded_rectangle([0, 0, bm.width - 1, bm.height - 1], radius=10 * ss, fill=255)
    img.paste(btn_face, (btn[0], btn[1]), bm)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(btn, radius=10 * ss, outline=(220, 255, 200), width=ss)
    draw_centered(d, (btn[0] + btn[2]) / 2 - 8 * ss, (btn[1] + btn[3]) / 2, "免费下载",
                  font(16 * ss), (255, 255, 255))
    ax = btn[2] - 20 * ss
    ay = (btn[1] + btn[3]) / 2
    d.polygon([(ax - 6 * ss, ay - 7 * ss), (ax - 6 * ss, ay + 7 * ss), (ax + 6 * ss, ay)],
              fill=(255, 255, 255))
    d.text((tx + 2 * ss, 206 * ss), "Download  ·  6.8 MB", font=font(9 * ss, bold=False),
           fill=(170, 200, 240))
    # Ribbon in the corner.
    ribbon = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    drb = ImageDraw.Draw(ribbon)
    drb.polygon([(W - 62 * ss, 0), (W - 30 * ss, 0), (W, 30 * ss), (W, 62 * ss)], fill=(255, 200, 40, 255))
    img.paste(ribbon.convert("RGB"), (0, 0), ribbon.getchannel("A"))
    lab = Image.new("RGBA", (70 * ss, 16 * ss), (0, 0, 0, 0))
    draw_centered(ImageDraw.Draw(lab), lab.width / 2, lab.height / 2, "NEW", font(10 * ss),
                  (120, 40, 0, 255))
    lab = lab.rotate(-45, resample=Image.Resampling.BICUBIC, expand=True)
    img.paste(lab.convert("RGB"), (W - 23 * ss - lab.width // 2, 23 * ss - lab.height // 2),
              lab.getchannel("A"))
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, W - 1, H - 1], outline=(120, 170, 240), width=2 * ss)
    save_jpeg(img.reduce(ss), path)


# ---------------------------------------------------------------------------
# icon.ico and icon.png: 16 x 16, 256 colours, a small radio
# ---------------------------------------------------------------------------

def draw_icon():
    """The icon as RGBA at 16 x 16: a radio with an antenna on a rounded blue tile."""
    ss = 16
    S = 16 * ss
    img = Image.new("RGBA", (S, S), (0, 0, 0, 0))
    tile = gradient((S, S), [(0.0, (60, 110, 220)), (1.0, (16, 30, 90))])
    tm = Image.new("L", (S, S), 0)
    ImageDraw.Draw(tm).rounded_rectangle([0, 0, S - 1, S - 1], radius=3 * ss, fill=255)
    img.paste(tile, (0, 0), tm)
    d = ImageDraw.Draw(img)
    # Antenna and its tip.
    d.line([(4.5 * ss, 6.5 * ss), (11.5 * ss, 1.8 * ss)], fill=(235, 240, 250, 255), width=int(1.2 * ss))
    d.ellipse([10.4 * ss, 0.8 * ss, 12.8 * ss, 3.2 * ss], fill=(255, 90, 70, 255))
    # Body.
    d.rounded_rectangle([1.5 * ss, 6 * ss, 14.5 * ss, 14.2 * ss], radius=1.6 * ss, fill=(255, 176, 40, 255),
                        outline=(110, 50, 10, 255), width=int(0.8 * ss))
    # Speaker and dial.
    d.ellipse([2.9 * ss, 7.6 * ss, 8.3 * ss, 13 * ss], fill=(60, 40, 30, 255))
    d.ellipse([4.2 * ss, 8.9 * ss, 7.0 * ss, 11.7 * ss], fill=(150, 110, 80, 255))
    d.rectangle([9.5 * ss, 8 * ss, 13.2 * ss, 9.6 * ss], fill=(255, 245, 200, 255))
    d.line([(11.0 * ss, 8 * ss), (11.0 * ss, 9.6 * ss)], fill=(220, 40, 40, 255), width=int(0.6 * ss))
    d.ellipse([9.8 * ss, 10.6 * ss, 12.6 * ss, 13.4 * ss], fill=(110, 50, 10, 255))
    small = img.resize((16, 16), Image.Resampling.BOX)
    # Hard edges on the transparent corners: the icon formats keep one bit of alpha.
    a = small.getchannel("A").point(lambda v: 255 if v >= 128 else 0)
    small.putalpha(a)
    return small


def icon_palette_image(rgba):
    """The icon as a P image: index 0 transparent, the rest its own colours (<= 255)."""
    a = rgba.getchannel("A")
    rgb = rgba.convert("RGB")
    colours = []
    for px, al in zip(rgb.getdata(), a.getdata()):
        if al and px not in colours:
            colours.append(px)
    if len(colours) > 255:
        raise SystemExit("icon has more than 255 colours")
    colours.sort()
    lookup = {c: i + 1 for i, c in enumerate(colours)}
    indices = bytes(lookup[px] if al else 0 for px, al in zip(rgb.getdata(), a.getdata()))
    palette = [(0, 0, 0)] + colours
    palette += [(0, 0, 0)] * (256 - len(palette))
    return indices, palette


def write_ico(path, indices, palette, size=16):
    """One 16 x 16 image, 8 bits per pixel with a 256 colour table and an AND mask."""
    row = size  # 16 bytes per row, already a multiple of 4
    mask_row = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for y in range(size - 1, -1, -1):  # bottom-up rows
        line = indices[y * size:(y + 1) * size]
        xor += line + bytes(row - size)
        bits = bytearray(mask_row)
        for x, v in enumerate(line):
            if v == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = (40).to_bytes(4, "little") + size.to_bytes(4, "little", signed=True)
    header += (2 * size).to_bytes(4, "little", signed=True)  # XOR and AND masks stacked
    header += (1).to_bytes(2, "little") + (8).to_bytes(2, "little")
    header += (0).to_bytes(4, "little") + (len(xor) + len(mask)).to_bytes(4, "little")
    header += (0).to_bytes(4, "little") * 2 + (256).to_bytes(4, "little") + (0).to_bytes(4, "little")
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    image = header + table + bytes(xor) + bytes(mask)
    out = (0).to_bytes(2, "little") + (1).to_bytes(2, "little") + (1).to_bytes(2, "little")
    out += bytes([size, size, 0, 0]) + (1).to_bytes(2, "little") + (8).to_bytes(2, "little")
    out += len(image).to_bytes(4, "little") + (6 + 16).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(out + image)


def make_icon(ico_path, png_path):
    rgba = draw_icon()
    indices, palette = icon_palette_image(rgba)
    write_ico(ico_path, indices, palette)
    p = Image.frombytes("P", (16, 16), indices)
    flat = []
    for c in palette:
        flat.extend(c)
    p.putpalette(flat)
    p.save(png_path, "PNG", transparency=0, optimize=False)
    # Both files must decode to the same picture.
    with Image.open(ico_path) as a, Image.open(png_path) as b:
        ia = a.convert("RGBA")
        ib = b.convert("RGBA")
        for pa, pb in zip(ia.getdata(), ib.getdata()):
            if pa[3] != pb[3] or (pa[3] and pa != pb):
                raise SystemExit("icon.ico and icon.png differ")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    # One generator per picture, so changing one picture leaves the others as they are.
    make_background(os.path.join(out, "background.jpg"), random.Random(SEED + 1))
    make_banner(os.path.join(out, "banner.gif"), random.Random(SEED + 2))
    make_greeting(os.path.join(out, "greeting.gif"), random.Random(SEED + 3))
    make_emblem(os.path.join(out, "emblem.jpg"), random.Random(SEED + 4))
    make_pavilion(os.path.join(out, "pavilion.jpg"), random.Random(SEED + 5))
    make_advert(os.path.join(out, "advert.jpg"), random.Random(SEED + 6))
    make_icon(os.path.join(out, "icon.ico"), os.path.join(out, "icon.png"))


if __name__ == "__main__":
    main()
