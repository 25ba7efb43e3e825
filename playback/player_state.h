// What the player shows of itself: its phase, the figures the status line names, and the
// status line the user reads. The machine that decides all this is in player_machine.h.
#pragma once

#include "playback/failure.h"

#include <QString>
#include <QtGlobal>

namespace tuner {

enum class PlayerPhase {
    Idle,       // nothing written yet
    Connecting, // resolving the address and opening the stream
    Buffering,  // open, waiting for enough data to play on
    Playing,
    // The stream broke off while playing: waiting to try it again, or trying.
    Reconnecting,
    Paused,
    Stopped, // stopped by the user
    Ended,   // the stream ended by itself
    Failed,
};

struct PlayerState {
    PlayerPhase phase = PlayerPhase::Idle;
    // Counts the addresses written (an empty one and opening one again included): names the
    // track over MPRIS.
    quint64 generation = 0;
    int bufferPercent = 0;  // while Buffering
    int reconnectTry = 0;   // while Reconnecting: which try of reconnectTries is waited for
    int reconnectTries = 0; // or going on
    QString title;          // the stream's own title, when it sends one
    Failure failure;
    bool operator==(const PlayerState&) const = default;
};

// True while an address is being opened or played (pause included): what stop acts on.
bool IsActive(PlayerPhase phase);

// The status line for a state, translated through the installed translators.
QString StatusText(const PlayerState& state);
QString FailureText(const Failure& failure);

} // namespace tuner
