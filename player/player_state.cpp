/*
 * Computes the player's next state from the current one and an event, and turns a state into the
 * line the user reads. Each event type has its own handler, which works on a copy and never
 * changes the state it was given. Except for opening and clearing, an event counts only if it
 * carries the current generation and the phase is still active; otherwise the state comes back
 * unchanged. The texts depend on the state alone, so equal states read the same under the same
 * translators.
 */
#include "player/player_state.h"

#include <QCoreApplication>
#include <algorithm>

namespace tuner {

namespace {

// The translation context of the status line.
struct PlayerStatus {
    // Gives the struct a static tr() whose context is the name written here; translations are
    // looked up under that name, so changing it loses them.
    Q_DECLARE_TR_FUNCTIONS(PlayerStatus)
};

// Applies `event` when it belongs to the state's generation.
struct Transition {
    // A reference, not a copy: the object must not outlive the state it was made from, and lives
    // only for one std::visit call.
    const PlayerState& state;

    bool current(quint64 generation) const { return generation == state.generation; }

    // Starts from a default state, so the title, failure, fill and tries of the previous address
    // are gone. With generation 4 current the result is 5, and an answer still marked 4 is dropped
    // from then on.
    PlayerState operator()(const player_event::Opened&) const {
        PlayerState next;
        next.phase = PlayerPhase::Connecting;
        next.generation = state.generation + 1;
        return next;
    }
    // The phase stays at its default, Idle. The generation still goes up, or late events of the
    // address just left would count as current.
    PlayerState operator()(const player_event::Cleared&) const {
        PlayerState next;
        next.generation = state.generation + 1;
        return next;
    }
    PlayerState operator()(const player_event::Buffering& event) const {
        if (!current(event.generation) || !IsActive(state.phase))
            return state;
        PlayerState next = state;
        // Within one wait nothing is played, so the fill only grows; the engine's figure
        // wobbles as packets of different streams arrive, the status line does not.
        next.bufferPercent = state.phase == PlayerPhase::Buffering
                                 ? std::max(state.bufferPercent, event.percent)
                                 : event.percent;
        // A pause outlasts buffering: only the fill is updated. In the Buffering phase 40 followed
        // by 35 stays 40, while in any other phase, Paused included, 35 replaces it.
        if (state.phase != PlayerPhase::Paused)
            next.phase = PlayerPhase::Buffering;
        return next;
    }
    PlayerState operator()(const player_event::Started& event) const {
        if (!current(event.generation) || !IsActive(state.phase))
            return state;
        PlayerState next = state;
        // Set during a pause too, so that resuming leads to Playing and not back to Connecting.
        next.started = true;
        if (state.phase != PlayerPhase::Paused)
            next.phase = PlayerPhase::Playing;
        return next;
    }
    PlayerState operator()(const player_event::Reconnecting& event) const {
        if (!current(event.generation) || !IsActive(state.phase))
            return state;
        PlayerState next = state;
        // Unlike buffering or starting, a broken stream also replaces Paused.
        next.phase = PlayerPhase::Reconnecting;
        next.reconnectTry = event.attempt;
        next.reconnectTries = event.of;
        next.bufferPercent = 0;
        return next;
    }
    PlayerState operator()(const player_event::PauseChanged& event) const {
        if (!current(event.generation) || !IsActive(state.phase))
            return state;
        PlayerState next = state;
        // Resuming goes by whether sound has come out, not by the phase before the pause: paused
        // while first buffering, it returns to Connecting. A resume when nothing is paused changes
        // nothing.
        if (event.paused)
            next.phase = PlayerPhase::Paused;
        else if (state.phase == PlayerPhase::Paused)
            next.phase = state.started ? PlayerPhase::Playing : PlayerPhase::Connecting;
        return next;
    }
    PlayerState operator()(const player_event::TitleChanged& event) const {
        if (!current(event.generation) || !IsActive(state.phase))
            return state;
        PlayerState next = state;
        next.title = event.title;
        return next;
    }
    // Failed is not an active phase, so whatever follows in the same generation is ignored: a
    // Stopped arriving afterwards leaves the failure on show.
    PlayerState operator()(const player_event::Failed& event) const {
        if (!current(event.generation) || !IsActive(state.phase))
            return state;
        PlayerState next = state;
        next.phase = PlayerPhase::Failed;
        next.failure = event.failure;
        next.title.clear();
        return next;
    }
    PlayerState operator()(const player_event::Stopped& event) const {
        return finish(event.generation, PlayerPhase::Stopped);
    }
    PlayerState operator()(const player_event::Ended& event) const {
        return finish(event.generation, PlayerPhase::Ended);
    }

    // Shared by stopping and ending. The first of them to arrive wins, since the phase it sets is
    // no longer active; the generation stays, and only Opened or Cleared leads on from here.
    PlayerState finish(quint64 generation, PlayerPhase phase) const {
        if (!current(generation) || !IsActive(state.phase))
            return state;
        PlayerState next = state;
        next.phase = phase;
        next.title.clear();
        return next;
    }
};

} // namespace

PlayerState ApplyPlayerEvent(const PlayerState& state, const PlayerEvent& event) {
    // The variant's alternative picks the handler, so an event type added to PlayerEvent without
    // one here does not compile.
    return std::visit(Transition{state}, event);
}

// The handlers use this as their guard, so moving a phase between the two groups also changes
// which events it accepts.
bool IsActive(PlayerPhase phase) {
    switch (phase) {
    case PlayerPhase::Connecting:
    case PlayerPhase::Buffering:
    case PlayerPhase::Playing:
    case PlayerPhase::Reconnecting:
    case PlayerPhase::Paused:
        return true;
    case PlayerPhase::Idle:
    case PlayerPhase::Stopped:
    case PlayerPhase::Ended:
    case PlayerPhase::Failed:
        break;
    }
    return false;
}

QString FailureText(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::HostNotFound:
        return PlayerStatus::tr("Server not found");
    case FailureKind::ConnectionRefused:
        return PlayerStatus::tr("Connection refused");
    case FailureKind::TimedOut:
        return PlayerStatus::tr("Connection timed out");
    case FailureKind::HttpError:
        // A status of 404 gives "Server error (HTTP 404)"; zero or less means no number to show.
        return failure.httpStatus > 0
                   ? PlayerStatus::tr("Server error (HTTP %1)").arg(failure.httpStatus)
                   : PlayerStatus::tr("Server error");
    case FailureKind::PlaylistUnreadable:
        return PlayerStatus::tr("Playlist unreadable");
    case FailureKind::PlaylistEmpty:
        return PlayerStatus::tr("Playlist is empty");
    case FailureKind::PlaylistLoop:
        return PlayerStatus::tr("Playlist refers to itself");
    case FailureKind::PlaylistTooLarge:
        return PlayerStatus::tr("Playlist too large");
    case FailureKind::TooManyRedirects:
        return PlayerStatus::tr("Too many redirects");
    case FailureKind::NoStream:
        return PlayerStatus::tr("Server sent no stream");
    case FailureKind::AddressRefused:
        return PlayerStatus::tr("Address not allowed");
    case FailureKind::FormatNotSupported:
        return PlayerStatus::tr("Format not supported");
    case FailureKind::NoAudioOutput:
        return PlayerStatus::tr("No sound device available");
    case FailureKind::ConnectionLost:
        return PlayerStatus::tr("Connection lost");
    case FailureKind::Unknown:
        break;
    }
    // Reached by Unknown and by any kind without a case above, so a failure always has a text.
    return PlayerStatus::tr("Cannot play this station");
}

QString StatusText(const PlayerState& state) {
    switch (state.phase) {
    case PlayerPhase::Idle:
        return PlayerStatus::tr("Choose a station");
    case PlayerPhase::Connecting:
        return PlayerStatus::tr("Connecting…");
    case PlayerPhase::Buffering:
        // Only %1 is a placeholder, the last percent sign is printed: 40 gives "Buffering 40%".
        return PlayerStatus::tr("Buffering %1%").arg(state.bufferPercent);
    case PlayerPhase::Playing:
        return state.title.isEmpty() ? PlayerStatus::tr("Playing")
                                     : PlayerStatus::tr("Playing: %1").arg(state.title);
    case PlayerPhase::Reconnecting:
        // Each arg() fills the lowest placeholder left, so the try must come before the total: 2
        // and 5 give "try 2 of 5".
        return PlayerStatus::tr("Reconnecting (try %1 of %2)…")
            .arg(state.reconnectTry)
            .arg(state.reconnectTries);
    case PlayerPhase::Paused:
        return PlayerStatus::tr("Paused");
    case PlayerPhase::Stopped:
        return PlayerStatus::tr("Stopped");
    case PlayerPhase::Ended:
        return PlayerStatus::tr("Broadcast ended");
    case PlayerPhase::Failed:
        return FailureText(state.failure);
    }
    return {};
}

} // namespace tuner
