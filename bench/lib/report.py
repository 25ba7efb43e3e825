"""The bench's one table: each figure as median [min..max] over its runs, what it is compared
with, the ratio, the goal and whether the goal is met; and the JSON beside it."""

import json
import math
import os

# The goals the tuner is held against.
TUNE_WITHIN = 0.250  # s, click to first audio, every kind of address
SWITCH_OVER_SILENCE = 0.050  # s, a switch against a click from silence on the same kind
SWITCH_VS_MPV = 0.6  # a switch, times warm mpv's switch over the same pair
STARTUP_FACTOR = 1.3  # start-up to painted window, times the floor program's
IDLE_CPU = 0.01  # share of one core, window open, nothing playing
IDLE_RSS_OVER_FLOOR = 15.0  # MiB
CLICK_GROWTH = 5.0  # MiB over 500 clicks
LISTEN_GROWTH = 10.0  # MiB, RSS while one station plays on, against its value after the first minute
FLOOD_OVER_REAL_TIME = 20.0  # MiB, RSS under a flood against the same station sent in real time


def _ms(s):
    return "—" if s is None else f"{s * 1000:.0f} ms"


def _mib(v):
    return "—" if v is None else f"{v:.1f} MiB"


def _pct(v):
    return "—" if v is None else f"{v * 100:.2f} %"


def fig(summary, unit=_ms, cap=None):
    """'median [min..max]' of a summary; runs without a figure (timed out) shown as '> cap'."""
    if summary is None:
        return "—"
    if summary["median"] is None:
        return f"> {cap:.0f} s" if cap else "no figure"
    text = f"{unit(summary['median'])} [{unit(summary['min']).split()[0]}..{unit(summary['max'])}]"
    if summary["failed"]:
        text += f" ({summary['failed']}/{summary['runs']} > {cap:.0f} s)" if cap else f" ({summary['failed']} failed)"
    return text


def _ratio(ours, theirs):
    if ours is None or ours["median"] is None:
        return "—"
    if theirs is None or theirs["median"] is None:
        return "< 1"  # the peer gave no figure within the cap
    if theirs["median"] == 0:
        return "—"
    return f"{ours['median'] / theirs['median']:.2f}"


def _verdict(ok):
    return "met" if ok else "MISSED"


def build_rows(r):
    """The table as rows: (figure, ours, against, theirs, ratio, goal, verdict); None = a rule."""
    if "startup" not in r:  # a run of some rows alone (--only)
        groups = [g for g in (tuning_rows(r), switching_rows(r), listening_rows(r)) if g]
        return [row for i, g in enumerate(groups) for row in ([None] if i else []) + g]
    if "clicks" not in r:  # start-up, idle and click to audio alone (--only startup)
        return (startup_rows(r) + [None] + peer_tuning_rows(r) + [None] + idle_memory_rows(r) + [None]
                + [idle_cpu_row(r), None, probe_row(r)])  # fmt: skip
    rows = startup_rows(r) + [None] + peer_tuning_rows(r) + [None]
    rows += switching_rows(r)
    rows.append(None)

    m = r["memory"]
    rows += idle_memory_rows(r)
    rows += _beside_mpv("RSS playing audio", m["audio_rss"], m["floor_rss"], m["mpv_audio_rss"], goal=True)
    rows.append(("  mpv's own RSS playing audio", fig(m["mpv_audio_rss"], _mib), "", "", "", "", ""))
    rows += _beside_mpv("PSS playing audio", m["audio_pss"], m["floor_pss"], m["mpv_audio_pss"], goal=False)
    rows.append(("  mpv's own PSS playing audio", fig(m["mpv_audio_pss"], _mib), "", "", "", "", ""))
    rows.append(("RSS peak after audio (VmHWM)", fig(m["audio_hwm"], _mib), "", "", "", "", ""))
    rows.append(("RSS playing video (e14)", fig(m["video_rss"], _mib), "", "", "", "", ""))
    rows.append(("PSS playing video (e14)", fig(m["video_pss"], _mib), "", "", "", "", ""))
    rows.append(("RSS peak after video (VmHWM)", fig(m["video_hwm"], _mib), "", "", "", "", ""))
    c = r["clicks"]
    rows.append((f"RSS growth over {c['clicks']} clicks", f"{c['growth_mib']:+.1f} MiB", "", "", "",
                 f"<= {CLICK_GROWTH:.0f} MiB", _verdict(c["growth_mib"] <= CLICK_GROWTH)))  # fmt: skip
    rows += listening_rows(r)
    rows.append(None)

    cpu = r["cpu"]
    rows.append(idle_cpu_row(r))
    rows.append(("CPU playing audio", fig(cpu["audio"], _pct), "mpv's own", fig(cpu["mpv_audio"], _pct),
                 _ratio(cpu["audio"], cpu["mpv_audio"]), "", ""))  # fmt: skip
    rows.append(("CPU playing video (e14)", fig(cpu["video"], _pct), "", "", "", "", ""))
    rows.append(None)
    rows.append(probe_row(r))
    return rows


def startup_rows(r):
    cap = r["settings"]["cap_s"]
    su = r["startup"]
    tuner, floor = su["tuner"], su["floor"]
    ok = tuner["median"] is not None and tuner["median"] <= STARTUP_FACTOR * floor["median"]
    return [
        ("start-up to painted window", fig(tuner), "floor program", fig(floor),
         _ratio(tuner, floor), f"<= {STARTUP_FACTOR}x floor", _verdict(ok)),
        ("  (to window viewable)", fig(su["tuner_viewable"]), "floor program",
         fig(su["floor_viewable"]), _ratio(su["tuner_viewable"], su["floor_viewable"]), "", ""),
        ("first click after start-up (e2)", fig(su["first_click"], cap=cap), "", "", "", "", ""),
    ]  # fmt: skip


def peer_tuning_rows(r):
    """Click to audio for each kind, each peer that played the same kind beneath it."""
    cap = r["settings"]["cap_s"]
    rows = []
    for kind in r["tuning"]:
        ours = kind["ours"]
        warm = [p for p in kind["peers"] if p["mode"] == "warm"]
        below = all(p["summary"]["median"] is None or (ours["median"] is not None and ours["median"] < p["summary"]["median"])
                    for p in warm)  # fmt: skip
        within = ours["median"] is not None and ours["median"] <= TUNE_WITHIN
        rows.append((f"click to audio: {kind['label']} (e{kind['entry']})", fig(ours, cap=cap), "", "", "",
                     f"<= {TUNE_WITHIN * 1000:.0f} ms, < warm peers", _verdict(within and below)))  # fmt: skip
        for p in kind["peers"]:
            faster = p["summary"]["median"] is None or (ours["median"] is not None and ours["median"] < p["summary"]["median"])
            marker = "" if p["address"] == kind["address"] else " *"
            rows.append(("", "", f"{p['peer']} {p['mode']}{marker}", fig(p["summary"], cap=cap),
                         _ratio(ours, p["summary"]), "", "we are faster" if faster else "peer faster"))  # fmt: skip
    return rows


def idle_memory_rows(r):
    m = r["memory"]
    floor_rss = m["floor_rss"]["median"]
    return [
        ("RSS idle (VmRSS)", fig(m["idle_rss"], _mib), "floor program", fig(m["floor_rss"], _mib),
         _ratio(m["idle_rss"], m["floor_rss"]), f"<= floor + {IDLE_RSS_OVER_FLOOR:.0f} MiB",
         _verdict(m["idle_rss"]["median"] <= floor_rss + IDLE_RSS_OVER_FLOOR)),
        ("RSS peak idle (VmHWM)", fig(m["idle_hwm"], _mib), "floor program", fig(m["floor_hwm"], _mib),
         _ratio(m["idle_hwm"], m["floor_hwm"]), "", ""),
        ("PSS idle (smaps_rollup)", fig(m["idle_pss"], _mib), "floor program", fig(m["floor_pss"], _mib),
         _ratio(m["idle_pss"], m["floor_pss"]), "", ""),
        ("RSS after first use (engine host)", fig(m["used_rss"], _mib), "floor program", fig(m["floor_rss"], _mib),
         _ratio(m["used_rss"], m["floor_rss"]), "", ""),
        ("PSS after first use (engine host)", fig(m["used_pss"], _mib), "floor program", fig(m["floor_pss"], _mib),
         _ratio(m["used_pss"], m["floor_pss"]), "", ""),
    ]  # fmt: skip


def idle_cpu_row(r):
    idle = r["cpu"]["idle"]
    return ("CPU idle, window open", fig(idle, _pct), "", "", "", f"< {IDLE_CPU * 100:.0f} % of a core",
            _verdict(idle["median"] < IDLE_CPU))  # fmt: skip


def probe_row(r):
    return ("probe capture delay (pacat)", fig(r["probe_delay"]), "", "", "", "in every figure", "")


def _beside_mpv(figure, ours, floor, mpv, goal):
    """Playing audio against what the floor program and mpv playing the same streams take
    together: a desktop program that plays through mpv could hardly take less. The RSS row holds
    the goal; the PSS row (shared libraries counted in shares) only shows where it stands."""
    if ours["median"] is None or floor["median"] is None or mpv["median"] is None:
        return [(figure, fig(ours, _mib), "floor + mpv's own", "—", "—", "", "MISSED" if goal else "")]
    both = floor["median"] + mpv["median"]
    within = ours["median"] <= both
    return [(figure, fig(ours, _mib), "floor + mpv's own", f"{_mib(both)} ({floor['median']:.1f} + {mpv['median']:.1f})",
             f"{ours['median'] / both:.2f}", "<= floor + mpv's own (same run)" if goal else "(informative)",
             _verdict(within) if goal else ("within" if within else "over"))]  # fmt: skip


def switching_rows(r):
    """Per kind, the switch beside the click from silence (same run) and warm mpv's and VLC's
    switch over the same pairs; then both tones at once over all kinds, and fast switching."""
    sw = r.get("switching")
    if not sw:
        return []
    cap = r["settings"]["cap_s"]
    silence = {kind["entry"]: kind["ours"] for kind in r.get("tuning") or []}
    rows = []
    for kind in sw["kinds"]:
        ours, entry = kind["new_tone"], kind["entry"]
        alone = silence.get(entry) or {"median": None}
        ok = ours["median"] is not None and alone["median"] is not None and ours["median"] <= alone["median"] + SWITCH_OVER_SILENCE
        rows.append((f"switch to: {kind['label']} (e{entry})", fig(ours, cap=cap), "click from silence",
                     fig(alone, cap=cap) if "runs" in alone else "—", _ratio(ours, alone),
                     f"<= silence + {SWITCH_OVER_SILENCE * 1000:.0f} ms", _verdict(ok)))  # fmt: skip
        for p in kind["peers"]:
            theirs = p["summary"]
            tried = theirs["runs"] > 0  # not when the peer sounded none of the stations played before
            untried = f"no sound in {cap:.0f} s (not tried)" if p.get("never_sounded") else "not tried"
            shown, ratio = (fig(theirs, cap=cap), _ratio(ours, theirs)) if tried else (untried, "—")
            faster = theirs["median"] is None or (ours["median"] is not None and ours["median"] < theirs["median"])
            marker = "" if p["address"] == kind["address"] else " *"
            if p["peer"] == "mpv":  # the goal: well under the player the tuner's engine comes from
                ok = theirs["median"] is None or (ours["median"] is not None and ours["median"] <= SWITCH_VS_MPV * theirs["median"])
                rows.append((f"  e{entry} against warm mpv", "", f"mpv warm switch{marker}", shown, ratio,
                             f"<= {SWITCH_VS_MPV}x mpv warm", _verdict(ok) if tried else ""))  # fmt: skip
            else:
                rows.append(("", "", f"{p['peer']} warm switch{marker}", shown, ratio, "",
                             ("we are faster" if faster else "peer faster") if tried else ""))  # fmt: skip
    rows.append(("switching: old tone gone (25 ms steps)", fig(sw["old_gone"], cap=cap), "", "", "", "", ""))
    rows.append(("switching: both at once (all kinds)", fig(sw["overlap"]), "", "", "", "0 ms in every run",
                 _verdict(sw["overlap"]["max"] == 0 and sw["most_at_once_max"] <= 1)))  # fmt: skip
    fast = r.get("fast_switching")
    if fast:
        runs = fast["runs"]
        ok = all(run["alone"] is not None and run["other_after"] is None for run in runs)
        rows.append(("fast switching: 5 clicks in 1 s, last alone", fig(fast["alone"], cap=cap),
                     "another tone in the 2 s after", f"{fast['others_after']}/{len(runs)} runs", "",
                     "last station alone, in every run", _verdict(ok)))  # fmt: skip
    return rows


HEADER = ("figure", "tavrello-radio", "against", "theirs", "ratio", "goal", "verdict")


def footnotes(r):
    """Which address a peer was given where it could not play the tuner's own."""
    given, ours = {}, {}
    for kind in (r.get("tuning") or []) + ((r.get("switching") or {}).get("kinds") or []):
        ours[kind["entry"]] = kind["address"]
        for p in kind["peers"]:
            if p["address"] != kind["address"]:
                given.setdefault((kind["entry"], p["address"]), []).append(p["peer"])
    return [f"* e{entry} ({ours[entry]}): {'/'.join(dict.fromkeys(peers))} given {address}"
            for (entry, address), peers in given.items()]


def tuning_rows(r):
    """Click to audio for each kind, the tuner alone."""
    return [(f"click to audio: {kind['label']} (e{kind['entry']})", fig(kind["ours"], cap=r["settings"]["cap_s"]),
             "", "", "", f"<= {TUNE_WITHIN * 1000:.0f} ms", "")
            for kind in r.get("tuning") or []]  # fmt: skip


def listening_rows(r):
    """RSS while one station plays on: growth after the first minute, and what a server sending
    faster than real time adds."""
    rows = []
    listened = r.get("listening") or {}
    real = listened.get("real time")
    for label, figures in listened.items():
        rss = {int(k): v for k, v in figures["rss_mib"].items()}
        first, last = rss[min(rss)], rss[max(rss)]
        rows.append((f"RSS listening, {label}: after {min(rss)} s", _mib(first), "", "", "", "", ""))
        rows.append((f"RSS listening, {label}: after {max(rss)} s", _mib(last), "after the first minute", _mib(first),
                     f"{last - first:+.1f} MiB", f"<= +{LISTEN_GROWTH:.0f} MiB",
                     _verdict(last - first <= LISTEN_GROWTH)))  # fmt: skip
        if real is not None and figures is not real:
            real_last = {int(k): v for k, v in real["rss_mib"].items()}[max(rss)]
            rows.append((f"RSS listening, {label}, against real time", _mib(last), "real time", _mib(real_last),
                         f"{last - real_last:+.1f} MiB", f"<= +{FLOOD_OVER_REAL_TIME:.0f} MiB",
                         _verdict(last - real_last <= FLOOD_OVER_REAL_TIME)))  # fmt: skip
    return rows


def table(r):
    rows = build_rows(r)
    widths = [max(len(h), *(len(row[i]) for row in rows if row)) for i, h in enumerate(HEADER)]
    line = lambda cells: " | ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()  # noqa: E731
    out = [line(HEADER), "-+-".join("-" * w for w in widths)]
    for row in rows:
        out.append("-+-".join("-" * w for w in widths) if row is None else line(row))
    return "\n".join(out + [""] + footnotes(r))


def verdicts(r):
    return [(row[0].strip(), row[6]) for row in build_rows(r) if row and row[6] in ("met", "MISSED")]


def write_json(r, path):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    r = dict(r, table=table(r), goals=[{"figure": f, "verdict": v} for f, v in verdicts(r)])
    with open(path, "w", encoding="utf-8") as f:
        json.dump(r, f, indent=1, ensure_ascii=False, default=lambda v: None if isinstance(v, float) and math.isnan(v) else str(v))
