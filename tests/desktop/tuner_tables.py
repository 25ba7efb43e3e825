"""The window's controls, the address table and the station catalogue, as the build prints them
from the program's own constant tables (tables.json, written by tests/support/print_tables.cpp).
Tests and the bench read these facts here and nowhere else.

Where the file is: $TUNER_TABLES; failing that, next to the tuner the test drives
($TUNER_BINARY's build folder), printed afresh by the build's tuner_tables_json when the file
is not there."""

import functools
import json
import os
import shutil
import subprocess
from dataclasses import dataclass

TOOL = "tuner_tables_json"


@dataclass(frozen=True)
class Control:
    """One control of the window. `plays`: the address entry a station button plays; `opens`:
    the web address a link picture opens; each None where the control does neither."""

    kind: str  # "button", "picture" or "player"
    name: str
    rect: tuple  # (left, top, width, height), client coordinates
    caption: str | None
    picture: str | None
    plays: int | None
    opens: str | None

    @property
    def centre(self):
        left, top, width, height = self.rect
        return left + width // 2, top + height // 2

    @property
    def is_station(self):
        return self.plays is not None

    @property
    def is_link(self):
        return self.opens is not None


def _from_build():
    """tables.json of the build the tuner under test comes from, printed if need be."""
    binary = shutil.which(os.environ.get("TUNER_BINARY", "tavrello-radio"))
    build = os.path.dirname(os.path.realpath(binary)) if binary else None
    if build and os.path.exists(os.path.join(build, "tables.json")):
        with open(os.path.join(build, "tables.json"), encoding="utf-8") as f:
            return json.load(f)
    tool = os.path.join(build, "tests", TOOL) if build else None
    if not (tool and os.access(tool, os.X_OK)):
        tool = shutil.which(TOOL)
    if not tool:
        raise RuntimeError("no tables: set TUNER_TABLES to a build's tables.json "
                           "(a build configured with -DTUNER_TESTS=ON writes it)")
    printed = subprocess.run([tool], check=True, capture_output=True, text=True).stdout
    return json.loads(printed)


@functools.cache
def load():
    path = os.environ.get("TUNER_TABLES")
    if not path:
        return _from_build()
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def title():
    """The window's title, by which tests find it on the X display."""
    return load()["window"]["title"]


@functools.cache
def controls():
    """Every control of the window in stacking order, topmost first."""
    found = []
    for row in load()["window"]["controls"]:
        r = row["rect"]
        found.append(Control(kind=row["kind"], name=row["name"],
                             rect=(r["left"], r["top"], r["width"], r["height"]),
                             caption=row.get("caption"), picture=row.get("picture"),
                             plays=row.get("plays"), opens=row.get("opens")))
    return tuple(found)


def control(name):
    return next(c for c in controls() if c.name == name)


def station_buttons():
    """The station buttons in the catalogue's order."""
    return [control(row["button"]) for row in load()["stations"]]


def link_pictures():
    return [c for c in controls() if c.is_link]


def address(entry):
    """The address table's entry (numbered from 1)."""
    return next(row["address"] for row in load()["addresses"] if row["entry"] == entry)


def station_clicks():
    """{button name: (x, y, entry)}: where a click lands on each station button (its centre)
    and the entry it plays."""
    return {button.name: (*button.centre, button.plays) for button in station_buttons()}
