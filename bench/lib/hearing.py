"""When the probe first heard a tone, to the millisecond: what every latency of the bench is."""

HOP = 0.025  # s between the probe's blocks


def heard_by(probe, entry, t):
    """The entry's tone is heard in the block ending at t (and the next)."""
    found = probe.wait_for_tone(entry, timeout=0.001, since=t)
    return found is not None and abs(found - t) < 0.0005


def heard_at(probe, entry, since, timeout):
    """The probe's wait_for_tone judges 100 ms blocks every 25 ms; the block end at which the tone
    is first heard is then found to the millisecond between the last block without it and the
    first with it (a tone that has begun stays heard in any later block). None if not heard within
    the timeout."""
    coarse = probe.wait_for_tone(entry, timeout=timeout, since=since)
    if coarse is None:
        return None
    lo, hi = max(since, coarse - HOP), coarse
    while hi - lo > 0.001:
        mid = (lo + hi) / 2
        lo, hi = (lo, mid) if heard_by(probe, entry, mid) else (mid, hi)
    return hi
