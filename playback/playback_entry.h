// What the player is given to play for one address: entries in play order, each with the
// addresses to try for it. The resolver makes them; the player's machine walks through them.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace tuner {

// One thing to play, with the addresses to try for it in order (each with the time the
// engine may spend opening it before moving on to the next).
struct PlaybackCandidate {
    QUrl url;
    int openTimeoutMs;
    bool operator==(const PlaybackCandidate&) const = default;
};

struct PlaybackEntry {
    QList<PlaybackCandidate> candidates;
    QString title; // from the playlist, if it gave one
    bool operator==(const PlaybackEntry&) const = default;
};

} // namespace tuner
