/*
 * Turns a player state into the words the user reads, and tells which phases count as under way.
 * StatusText picks one text per phase and hands a Failed state on to FailureText, which picks one
 * per failure kind. Nothing is stored here: the result depends on the argument and on the
 * translators installed at the moment of the call, so a text fetched earlier does not follow a
 * later change of language.
 */
#include "playback/player_state.h"

#include <QCoreApplication>

namespace tuner {

namespace {

// The translation context of the status line.
struct PlayerStatus {
    // Gives the struct a static tr() whose context is "PlayerStatus". Translations are looked up
    // under that name, so changing it leaves the texts below in their English source form.
    Q_DECLARE_TR_FUNCTIONS(PlayerStatus)
};

} // namespace

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a phase is added.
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
    case FailureKind::CertificateRejected:
        return PlayerStatus::tr("Certificate not trusted");
    case FailureKind::HttpError:
        // The status is put in only when one is known: 404 gives "Server error (HTTP 404)", while
        // 0, as for a log line that says just "4XX", gives the plain text.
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
    case FailureKind::EngineStopped:
        return PlayerStatus::tr("The player stopped unexpectedly");
    case FailureKind::Unknown:
        break;
    }
    // Reached through Unknown, and through a value outside the enumerators.
    return PlayerStatus::tr("Cannot play this station");
}

QString StatusText(const PlayerState& state) {
    switch (state.phase) {
    case PlayerPhase::Idle:
        return PlayerStatus::tr("Choose a station");
    case PlayerPhase::Connecting:
        return PlayerStatus::tr("Connecting…");
    case PlayerPhase::Buffering:
        // Only %1 is a place marker; the second percent sign stays, so 40 reads "Buffering 40%".
        return PlayerStatus::tr("Buffering %1%").arg(state.bufferPercent);
    case PlayerPhase::Playing:
        return state.title.isEmpty() ? PlayerStatus::tr("Playing")
                                     : PlayerStatus::tr("Playing: %1").arg(state.title);
    case PlayerPhase::Reconnecting:
        // Each arg() fills the lowest-numbered marker left, so the order of the calls matters: try
        // 2 of 5, not 5 of 2.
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
        // The failure is read in this phase alone; one left in the state during another phase does
        // not show.
        return FailureText(state.failure);
    }
    return {};
}

} // namespace tuner
