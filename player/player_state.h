// What the player is doing, as one small state machine: events in, state out, and the status
// line the user reads. No widgets and no engine here, so every path can be driven from a test.
#pragma once

#include "player/failure.h"

#include <QString>
#include <QtGlobal>
#include <variant>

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
    // Counts the addresses opened; events carry the generation they belong to, and events of
    // an abandoned address are dropped.
    quint64 generation = 0;
    int bufferPercent = 0;
    int reconnectTry = 0; // which try of reconnectTries is waited for or going on
    int reconnectTries = 0;
    bool started = false; // sound has come out for this address (tells resume where to go)
    QString title;        // the stream's own title, when it sends one
    Failure failure;
    bool operator==(const PlayerState&) const = default;
};

namespace player_event {
// An address was written, or the current one reopened: a new generation starts.
struct Opened {};
// An empty address was written: back to the empty state, as a new generation.
struct Cleared {};
struct Buffering {
    quint64 generation;
    int percent;
};
// Sound (or picture) is coming out, for the first time or again after buffering.
struct Started {
    quint64 generation;
};
// The stream that was playing broke off; try `attempt` of `of` to reach it again is next.
struct Reconnecting {
    quint64 generation;
    int attempt;
    int of;
};
struct PauseChanged {
    quint64 generation;
    bool paused;
};
struct TitleChanged {
    quint64 generation;
    QString title;
};
struct Failed {
    quint64 generation;
    Failure failure;
};
// The user stopped the current address.
struct Stopped {
    quint64 generation;
};
// The stream (the last entry of its playlist) came to its end.
struct Ended {
    quint64 generation;
};
} // namespace player_event

using PlayerEvent =
    std::variant<player_event::Opened, player_event::Cleared, player_event::Buffering,
                 player_event::Started, player_event::Reconnecting, player_event::PauseChanged,
                 player_event::TitleChanged, player_event::Failed, player_event::Stopped,
                 player_event::Ended>;

// The state after `event`. Events of another generation leave the state as it is.
PlayerState ApplyPlayerEvent(const PlayerState& state, const PlayerEvent& event);

// True while an address is being opened or played (pause included): what stop acts on.
bool IsActive(PlayerPhase phase);

// The status line for a state, translated through the installed translators.
QString StatusText(const PlayerState& state);
QString FailureText(const Failure& failure);

} // namespace tuner
