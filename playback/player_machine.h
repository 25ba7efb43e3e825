// The player's behaviour, written down once: a pure function from the player's state and one
// input (an address written, a control pressed, an answer of the resolver or the engine, a
// timer) to the next state and the commands that carry it out. Nothing here waits, plays or
// times; the player widget's session does what the commands say and feeds the answers back.
#pragma once

#include "playback/failure.h"
#include "playback/playback_entry.h"
#include "playback/player_state.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <iterator>
#include <optional>
#include <variant>
#include <vector>

namespace tuner {

// The engine's own network timeout for a candidate runs a little past the machine's wait for
// it to open, so an open that hangs is seen (and named) as a timeout here first.
inline constexpr int kEngineTimeoutMarginMs = 1000;
inline constexpr int kShortestOpenTimeoutMs = 500;
// When a playing stream breaks off, it is tried again after these pauses, each longer than
// the last (a server that restarts is back within seconds, one that is overloaded should not
// be hammered), and then given up: 30 s in all.
inline constexpr int kReconnectPausesMs[] = {1000, 2000, 4000, 8000, 15000};
inline constexpr int kReconnectTries = int(std::size(kReconnectPausesMs));
// A stream that plays this long again counts as mended: a later break starts the tries anew.
// One that plays only briefly each time keeps counting towards the end.
inline constexpr int kSteadyAgainMs = 10000;
// Opening a candidate ends with its first sound within this, however the time is spent:
// the engine's own network timeout does not watch every transport, nor a server that answers
// and then sends a byte now and then, nor the engine's wait for enough data to tell the
// format. (The server must also answer within the candidate's own open timeout.)
inline constexpr int kOpeningLimitMs = 10000;
// A click's whole attempt, from the address written to its first sound, ends within this,
// however many playlists, entries and candidates it goes through: a playlist of servers that
// never answer would otherwise keep the player "Connecting…" for minutes.
inline constexpr int kAttemptLimitMs = 30000;
// While playing, this long without new sound is a broken stream, whatever the connection
// looks like: a server can stop sending and keep the connection open, or send a byte now and
// then, and the engine waits for it for good.
inline constexpr int kSilenceLimitMs = 10000;

enum class PlayerTimer {
    OpenDeadline,   // bounds the wait for a candidate's server to answer
    OpeningLimit,   // bounds the wait for a candidate's first sound
    ReconnectPause, // the pause before the next try to reach a broken stream
    SteadyAgain,    // how long a stream reached again must play before its tries are forgiven
    Silence,        // how long a playing stream may go without new sound
    AttemptLimit,   // bounds a click's whole attempt, up to the first sound (its generation is
                    // the address's: PlayerMachine::addressesWritten)
};

// How a file the engine opened came to its end.
struct FileEnd {
    enum class Reason { Finished, Stopped, Failed };
    Reason reason = Reason::Finished;
    Failure failure; // when Failed
    // The stream never told a length of its own, as a live broadcast does: when such a
    // stream finishes, the connection broke off rather than the broadcast ending.
    bool endless = true;
    bool operator==(const FileEnd&) const = default;
};

// Where the playback of the current address stands, whatever the status line says about it
// (it may still say "Playing" while the next entry of a playlist is being opened).
struct Playback {
    // Which answer the machine waits for: the resolver's, the engine's about the file it was
    // given last, or the end of the pause before the next try of a broken stream.
    enum class Awaiting { Resolver, Engine, RetryPause };
    Awaiting awaiting = Awaiting::Resolver;
    QList<PlaybackEntry> entries; // empty until resolved
    qsizetype entry = 0;
    qsizetype candidate = 0;
    // Later candidates are fallbacks of the first: what went wrong with the first one tried is
    // what the user is told if none of them plays.
    std::optional<Failure> firstFailure;
    // The playlists named more than one click tries: if none of what was tried plays, that
    // is what the user is told.
    bool cut = false;
    bool fileStarted = false; // the file the engine has now played
    bool played = false;      // sound came out for this address: where a resume goes
    int reconnectTries = 0;   // tries made since the stream last played steadily
    QString title;
    bool operator==(const Playback&) const = default;
};

// The phases, each with what it needs: the status line is a function of the phase alone.
namespace player_phase {
struct Idle {
    bool operator==(const Idle&) const = default;
};
// Resolving the address or opening one of its candidates.
struct Connecting {
    Playback playback;
    bool operator==(const Connecting&) const = default;
};
struct Buffering {
    Playback playback;
    int percent = 0;
    bool operator==(const Buffering&) const = default;
};
struct Playing {
    Playback playback;
    bool operator==(const Playing&) const = default;
};
struct Paused {
    Playback playback;
    bool operator==(const Paused&) const = default;
};
// The stream broke off while playing: waiting to try it again, or trying (try `attempt`).
struct Reconnecting {
    Playback playback;
    int attempt = 1;
    bool operator==(const Reconnecting&) const = default;
};
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
struct Ended {
    bool operator==(const Ended&) const = default;
};
struct Failed {
    Failure failure;
    bool operator==(const Failed&) const = default;
};
} // namespace player_phase

using PlayerMachinePhase =
    std::variant<player_phase::Idle, player_phase::Connecting, player_phase::Buffering,
                 player_phase::Playing, player_phase::Paused, player_phase::Reconnecting,
                 player_phase::Stopped, player_phase::Ended, player_phase::Failed>;

struct PlayerMachine {
    QString address; // the address written last, what play opens again
    // Every command that is answered (resolve, load, start timer) is given the generation it
    // was issued under, and its answer carries it back. A new address, a reopen and each file
    // loaded start a new generation; an answer of any other generation is stale and dropped.
    quint64 generation = 0;
    // Counts the addresses written, an empty one and opening one again included: the view's
    // generation.
    quint64 addressesWritten = 0;
    PlayerMachinePhase phase;
    bool operator==(const PlayerMachine&) const = default;
};

namespace player_input {
// Always wins: whatever was going on is abandoned. An empty address clears the player.
struct SetAddress {
    QString address;
};
struct Play {};
struct Pause {};
struct Stop {};
struct TogglePlayPause {};
struct Resolved {
    quint64 generation;
    QList<PlaybackEntry> entries;
    bool cut = false; // the playlists named more than one click tries
};
struct ResolveFailed {
    quint64 generation;
    Failure failure;
};
// The stream is open and its format known.
struct FileLoaded {
    quint64 generation;
};
// Sound (or picture) comes out: first after opening, and again after every gap.
struct PlaybackStarted {
    quint64 generation;
};
// The sound moved on: told about once a second while sound comes out.
struct SoundProgressed {
    quint64 generation;
};
struct BufferingChanged {
    quint64 generation;
    bool buffering;
    int percent;
};
struct TitleChanged {
    quint64 generation;
    QString title;
};
struct FileEnded {
    quint64 generation;
    FileEnd end;
};
struct TimerFired {
    PlayerTimer timer;
    quint64 generation;
};
} // namespace player_input

using PlayerInput =
    std::variant<player_input::SetAddress, player_input::Play, player_input::Pause,
                 player_input::Stop, player_input::TogglePlayPause, player_input::Resolved,
                 player_input::ResolveFailed, player_input::FileLoaded,
                 player_input::PlaybackStarted, player_input::SoundProgressed,
                 player_input::BufferingChanged, player_input::TitleChanged,
                 player_input::FileEnded, player_input::TimerFired>;

namespace player_command {
struct Resolve {
    QString address;
    quint64 generation;
    bool operator==(const Resolve&) const = default;
};
struct CancelResolve {
    bool operator==(const CancelResolve&) const = default;
};
// Opens `url` in place of whatever the engine has; `networkTimeoutMs` bounds each of its
// network waits; every event about the file carries `generation`.
struct Load {
    QUrl url;
    int networkTimeoutMs;
    quint64 generation;
    bool operator==(const Load&) const = default;
};
struct StopEngine {
    bool operator==(const StopEngine&) const = default;
};
struct SetPaused {
    bool paused;
    bool operator==(const SetPaused&) const = default;
};
// Starts (or starts again) the timer; when it fires it carries `generation` back.
struct StartTimer {
    PlayerTimer timer;
    int ms;
    quint64 generation;
    bool operator==(const StartTimer&) const = default;
};
struct CancelTimer {
    PlayerTimer timer;
    bool operator==(const CancelTimer&) const = default;
};
// What the player shows changed: always the last command of a step.
struct ShowState {
    PlayerState state;
    bool operator==(const ShowState&) const = default;
};
} // namespace player_command

using PlayerCommand =
    std::variant<player_command::Resolve, player_command::CancelResolve, player_command::Load,
                 player_command::StopEngine, player_command::SetPaused, player_command::StartTimer,
                 player_command::CancelTimer, player_command::ShowState>;

struct StepResult {
    PlayerMachine state;
    std::vector<PlayerCommand> commands; // to be carried out in order
};

// The state after `input`, and what to do about it.
StepResult Step(const PlayerMachine& state, const PlayerInput& input);

// What the widget, MPRIS and the status line see of the machine.
PlayerState View(const PlayerMachine& state);

} // namespace tuner
