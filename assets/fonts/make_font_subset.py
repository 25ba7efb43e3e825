#!/usr/bin/python3
"""Cuts the Chinese font the tuner embeds down to the characters it shows.

    /usr/bin/python3 assets/fonts/make_font_subset.py            # remake the subset
    /usr/bin/python3 assets/fonts/make_font_subset.py --check    # only verify it

The program carries its own font so that the station buttons, the banner text
and the player's Chinese status line look the same on every desktop, with or
without CJK fonts installed.  The whole Noto Sans CJK face is 16 MB; we keep
printable ASCII, every non-ASCII character found in the sources and
translations, and the fixed texts below.

--check rebuilds the list of wanted characters and fails (exit 1) if the
committed subset lacks any of them: run it after adding Chinese text.
"""

import html
import io
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

from fontTools.ttLib import TTCollection, TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
SOURCE_FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FAMILY = "Noto Sans CJK SC"  # the Simplified Chinese face of the collection
# The subset gets a family name of its own: where the full Noto face is installed too, two
# fonts of one name would leave it to chance which of them Qt draws with. (Noto reserves no
# font name under its licence.)
SUBSET_FAMILY = "Tavrello CJK"
OUTPUT = os.path.join(HERE, "NotoSansCJKsc-Subset.otf")
LICENSE = os.path.join(HERE, "LICENSE-OFL.txt")
DEBIAN_COPYRIGHT = "/usr/share/doc/fonts-noto-cjk/copyright"

SCAN_DIRS = [
    "runtime",
    "tuning",
    "links",
    "station_text",
    "playlists",
    "playback",
    "resolver",
    "window",
    "player",
    "player_widget",
    "desktop_bus",
    "widgets",
    "shell",
    "translations",
]
SCAN_SUFFIXES = (".cpp", ".h", ".ts")

# Texts the window and the player show, including some not yet in the sources
# (the player's Chinese translation is written later): keep them in the font
# whatever the sources hold today.
EXTRA_TEXTS = [
    # Window title and route headings.
    "Tavrello网络收音机V1.7 正式版",
    ">>电信线路",
    "<<网通线路",
    # Station buttons.
    "珠江电台 城市之声 财经927 南方生活 新城财经 第一财经 上海体育 青柠檬音乐台 猫扑网络电台 "
    "广东新闻频道 银河流行音乐台 广西经济广播 香港电台第二台 郁南电台 佛山缤纷电台",
    # The player's status line and controls.
    "空闲 正在连接 正在缓冲 正在播放 已暂停 已停止 正在重新连接 找不到主机 连接被拒绝 连接超时 "
    "播放列表无法读取 播放列表为空 地址被拒绝 不支持的格式 播放 暂停 停止 音量 静音 取消静音 "
    "第次尝试 秒后 错误 无法打开 服务器 断开 流 ，。：（）％…、",
    # Full-width punctuation.
    "，。：；！？（）【】《》“”‘’、…—％",
]

PRINTABLE_ASCII = [chr(c) for c in range(0x20, 0x7F)]


def face_index(collection_path, family):
    """Index of the face with the given family name inside a font collection."""
    collection = TTCollection(collection_path, lazy=True)
    for i, face in enumerate(collection.fonts):
        if face["name"].getDebugName(1) == family:
            return i
    raise SystemExit(f"{collection_path}: no face named {family!r}")


def shown_characters(text):
    """Non-ASCII characters of text that can appear on screen."""
    out = set()
    for ch in text:
        if ord(ch) < 0x80:
            continue
        if unicodedata.category(ch) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"):
            continue  # controls, byte-order marks and the like draw nothing
        out.add(ch)
    return out


CPP_ESCAPE = re.compile(r"\\u([0-9A-Fa-f]{4})|\\U([0-9A-Fa-f]{8})")


def decode_escapes(text):
    """Characters spelled as \\uXXXX or \\UXXXXXXXX in C++ string literals."""
    return "".join(chr(int(a or b, 16)) for a, b in CPP_ESCAPE.findall(text))


def scan_sources(repo):
    """Maps each non-ASCII character of the sources to the first file using it."""
    found = {}
    for top in SCAN_DIRS:
        root = os.path.join(repo, top)
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SCAN_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                if name.endswith(".ts"):
                    text += html.unescape(text)  # &#x7F51; style references
                else:
                    text += decode_escapes(text)
                for ch in shown_characters(text):
                    found.setdefault(ch, os.path.relpath(path, repo))
    return found


def wanted_characters():
    """(required characters, characters from the sources with where they come from)."""
    required = set(PRINTABLE_ASCII)
    for text in EXTRA_TEXTS:
        required |= shown_characters(text)
        required |= {ch for ch in text if " " <= ch <= "~"}
    return required, scan_sources(REPO)


def describe(chars):
    return " ".join(f"{ch}(U+{ord(ch):04X})" for ch in sorted(chars))


def check_coverage(font_path, font_number, chars):
    """Characters of chars that the font does not map to a real glyph."""
    font = TTFont(font_path, fontNumber=font_number, lazy=True)
    cmap = font.getBestCmap()
    return {ch for ch in chars if cmap.get(ord(ch)) in (None, ".notdef")}


def write_license(source_face):
    """The font's copyright lines followed by the SIL OFL 1.1 text Debian ships."""
    with open(DEBIAN_COPYRIGHT, encoding="utf-8") as f:
        lines = f.read().splitlines()
    # The licence is the stand-alone "License: SIL-1.1" paragraph, the one
    # followed by indented text (the Files: stanza only names it).
    body = []
    for i, line in enumerate(lines):
        if line == "License: SIL-1.1" and lines[i + 1].startswith(" "):
            for text in lines[i + 1:]:
                if not text.startswith(" "):
                    break
                body.append("" if text == " ." else text[1:])
            break
    if not any("SIL OPEN FONT LICENSE Version 1.1" in line for line in body):
        raise SystemExit(f"{DEBIAN_COPYRIGHT}: no SIL Open Font License 1.1 text found")
    names = source_face["name"]
    header = [
        f"{FAMILY}, subset for Tavrello网络收音机 (assets/fonts/NotoSansCJKsc-Subset.otf).",
        names.getDebugName(0),
        names.getDebugName(7),
        "",
    ]
    with open(LICENSE, "w", encoding="utf-8") as f:
        f.write("\n".join(header + body) + "\n")


def make_subset(font_number, chars):
    unicodes = ",".join(f"U+{ord(ch):04X}" for ch in sorted(chars))
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "subset.otf")
        subprocess.run(
            ["/usr/bin/python3", "-m", "fontTools.subset", SOURCE_FONT,
             f"--font-number={font_number}",
             f"--unicodes={unicodes}",
             "--no-hinting",           # Qt renders CJK unhinted or autohinted anyway
             "--name-IDs=*",           # keep the name table whole: family, copyright, licence
             "--name-languages=*",
             "--notdef-outline",
             f"--output-file={out}"],
            check=True)
        with open(out, "rb") as f:
            data = f.read()
        font = TTFont(io.BytesIO(data), recalcTimestamp=False)
    rename_family(font)
    font.save(OUTPUT)


def rename_family(font):
    names = font["name"]
    postscript = SUBSET_FAMILY.replace(" ", "") + "-Regular"
    for record in list(names.names):
        if record.nameID in (1, 16):
            record.string = SUBSET_FAMILY
        elif record.nameID in (4,):
            record.string = SUBSET_FAMILY + " Regular"
        elif record.nameID in (3, 6):
            record.string = postscript
        elif record.nameID == 17:
            record.string = "Regular"
    cff = font["CFF "].cff
    cff.fontNames = [postscript]


def verify(font_number, required, from_sources, source_missing):
    """Fails unless the subset maps every wanted character and names its family."""
    missing = check_coverage(OUTPUT, 0, (required | set(from_sources)) - source_missing)
    font = TTFont(OUTPUT)
    family = font["name"].getDebugName(1)
    problems = []
    if missing:
        problems.append(f"the subset lacks {describe(missing)}")
    if family != SUBSET_FAMILY:
        problems.append(f"the subset's family is {family!r}, want {SUBSET_FAMILY!r}")
    if "CFF " not in font or "cmap" not in font:
        problems.append("the subset has no CFF outlines or no cmap")
    return problems


def main(argv):
    check_only = "--check" in argv[1:]
    required, from_sources = wanted_characters()
    all_wanted = required | set(from_sources)
    if check_only and not os.path.isfile(SOURCE_FONT):
        # Checking needs only the subset; the full font is needed to remake it.
        font_number, source_missing = None, set()
    else:
        font_number = face_index(SOURCE_FONT, FAMILY)
        source_missing = check_coverage(SOURCE_FONT, font_number, all_wanted)
    if source_missing & required:
        raise SystemExit(f"{FAMILY} itself lacks {describe(source_missing & required)}")
    for ch in sorted(source_missing):
        print(f"warning: {FAMILY} has no glyph for {describe({ch})} used in {from_sources[ch]}")

    if not check_only:
        make_subset(font_number, all_wanted - source_missing)
        write_license(TTCollection(SOURCE_FONT, lazy=True).fonts[font_number])
    elif not os.path.isfile(OUTPUT):
        raise SystemExit(f"{OUTPUT} is missing: run {os.path.relpath(__file__, REPO)}")

    problems = verify(font_number, required, from_sources, source_missing)
    for p in problems:
        print(f"error: {p}")
        if check_only:
            print(f"remake it with /usr/bin/python3 {os.path.relpath(__file__, REPO)}")
    cjk = sum(1 for ch in all_wanted if ord(ch) >= 0x80)
    print(f"{os.path.relpath(OUTPUT, REPO)}: {os.path.getsize(OUTPUT)} bytes, "
          f"{len(all_wanted - source_missing)} characters wanted ({len(PRINTABLE_ASCII)} ASCII, "
          f"{cjk} others, {len(from_sources)} of them seen in the sources)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
