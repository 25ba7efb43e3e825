#include "player/playback_session.h"

#include "player/engine_failures.h"

#include <algorithm>

namespace tuner {

namespace {

// The engine's own network timeout for a candidate runs a little past the session's wait for
// it to open, so an open that hangs is seen (and named) as a timeout here first.
constexpr int kEngineTimeoutMarginMs = 1000;
constexpr int kShortestOpenTimeoutMs = 500;

// When a playing stream breaks off, the player tries it again after these pauses, each longer
// than the last (a server that restarts is back within seconds, one that is overloaded should
// not be hammered), and then gives up: 30 s in all.
constexpr int kReconnectPausesMs[] = {1000, 2000, 4000, 8000, 15000};
constexpr int kReconnectTries = int(std::size(kReconnectPausesMs));
// A stream that plays this long again counts as mended: a later break starts the tries anew.
// One that plays only briefly each time keeps counting towards the end.
constexpr int kSteadyAgainMs = 10000;

} // namespace

PlaybackSession::PlaybackSession(MpvEngine* engine, StreamResolver* resolver, QObject* parent)
    : QObject(parent), m_engine(engine), m_resolver(resolver) {
    m_openGuard.setSingleShot(true);
    connect(&m_openGuard, &QTimer::timeout, this, &PlaybackSession::onOpenTimedOut);
    m_reconnectPause.setSingleShot(true);
    connect(&m_reconnectPause, &QTimer::timeout, this, &PlaybackSession::retryStream);
    m_steadyAgain.setSingleShot(true);
    m_steadyAgain.setInterval(kSteadyAgainMs);
    connect(&m_steadyAgain, &QTimer::timeout, this, [this] { m_reconnectTries = 0; });
    connect(m_resolver, &StreamResolver::resolved, this, &PlaybackSession::onResolved);
    connect(m_resolver, &StreamResolver::failed, this, &PlaybackSession::onResolveFailed);
    connect(m_engine, &MpvEngine::fileLoaded, this, &PlaybackSession::onFileLoaded);
    connect(m_engine, &MpvEngine::playbackStarted, this, &PlaybackSession::onPlaybackStarted);
    connect(m_engine, &MpvEngine::bufferingChanged, this, &PlaybackSession::onBufferingChanged);
    connect(m_engine, &MpvEngine::titleChanged, this, &PlaybackSession::onTitleChanged);
    connect(m_engine, &MpvEngine::fileEnded, this, &PlaybackSession::onFileEnded);
}

void PlaybackSession::apply(const PlayerEvent& event) {
    const PlayerState next = ApplyPlayerEvent(m_state, event);
    if (next == m_state)
        return;
    m_state = next;
    emit stateChanged(m_state);
}

void PlaybackSession::abandonPlayback() {
    m_openGuard.stop();
    m_reconnectPause.stop();
    m_steadyAgain.stop();
    m_reconnectTries = 0;
    m_resolving = false;
    m_resolver->cancel();
    m_engine->stop();
    m_entries.clear();
    m_token = 0;
    m_fileStarted = false;
    m_firstFailure.reset();
}

void PlaybackSession::open(const QString& address) {
    m_address = address.trimmed();
    // The old sound stops here, before the new address is resolved.
    abandonPlayback();
    m_engine->setPaused(false);
    if (m_address.isEmpty()) {
        apply(player_event::Cleared{});
        return;
    }
    apply(player_event::Opened{});
    m_resolving = true;
    m_resolver->resolve(m_address);
}

void PlaybackSession::play() {
    switch (m_state.phase) {
    case PlayerPhase::Paused:
        m_engine->setPaused(false);
        apply(player_event::PauseChanged{m_state.generation, false});
        return;
    case PlayerPhase::Stopped:
    case PlayerPhase::Ended:
    case PlayerPhase::Failed:
        open(m_address);
        return;
    case PlayerPhase::Idle:
    case PlayerPhase::Connecting:
    case PlayerPhase::Buffering:
    case PlayerPhase::Playing:
    case PlayerPhase::Reconnecting:
        return;
    }
}

void PlaybackSession::pause() {
    if (!IsActive(m_state.phase) || m_state.phase == PlayerPhase::Paused)
        return;
    // There is nothing to hold while a broken stream is being reached again: pausing stops it.
    if (m_state.phase == PlayerPhase::Reconnecting) {
        stop();
        return;
    }
    m_engine->setPaused(true);
    apply(player_event::PauseChanged{m_state.generation, true});
}

void PlaybackSession::stop() {
    if (!IsActive(m_state.phase))
        return;
    abandonPlayback();
    m_engine->setPaused(false);
    apply(player_event::Stopped{m_state.generation});
}

void PlaybackSession::togglePlayPause() {
    if (IsActive(m_state.phase) && m_state.phase != PlayerPhase::Paused)
        pause();
    else
        play();
}

void PlaybackSession::onResolved(const QList<PlaybackEntry>& entries) {
    if (!m_resolving)
        return;
    m_resolving = false;
    m_entries = entries;
    m_entry = 0;
    m_candidate = 0;
    m_firstFailure.reset();
    if (m_entries.isEmpty()) {
        apply(player_event::Failed{m_state.generation, {FailureKind::PlaylistEmpty}});
        return;
    }
    tryCandidate();
}

void PlaybackSession::onResolveFailed(ResolveFailure reason, const QString& detail) {
    if (!m_resolving)
        return;
    m_resolving = false;
    apply(player_event::Failed{m_state.generation, FailureFromResolver(reason, detail)});
}

void PlaybackSession::tryCandidate() {
    const QList<PlaybackCandidate>& candidates = m_entries[m_entry].candidates;
    if (m_candidate >= candidates.size()) {
        entryDone(m_firstFailure.value_or(Failure{FailureKind::Unknown}));
        return;
    }
    const PlaybackCandidate& candidate = candidates[m_candidate];
    const int openTimeoutMs = std::max(candidate.openTimeoutMs, kShortestOpenTimeoutMs);
    m_fileStarted = false;
    m_token = m_engine->open(candidate.url, openTimeoutMs + kEngineTimeoutMarginMs);
    m_openGuard.start(openTimeoutMs);
}

void PlaybackSession::candidateFailed(const Failure& failure) {
    m_openGuard.stop();
    // Later candidates are fallbacks of the first: what went wrong with the first one is what
    // the user is told if none of them plays.
    if (!m_firstFailure)
        m_firstFailure = failure;
    ++m_candidate;
    tryCandidate();
}

void PlaybackSession::entryDone(std::optional<Failure> failure) {
    m_openGuard.stop();
    if (++m_entry < m_entries.size()) {
        m_candidate = 0;
        tryCandidate();
        return;
    }
    m_engine->stop();
    m_token = 0;
    m_entries.clear();
    if (failure)
        apply(player_event::Failed{m_state.generation, *failure});
    else
        apply(player_event::Ended{m_state.generation});
}

void PlaybackSession::onOpenTimedOut() {
    if (!m_token)
        return;
    if (m_reconnectTries > 0) {
        m_engine->stop();
        m_token = 0;
        streamBroke();
        return;
    }
    candidateFailed({FailureKind::TimedOut});
}

void PlaybackSession::streamBroke() {
    m_openGuard.stop();
    m_steadyAgain.stop();
    m_fileStarted = false;
    if (m_reconnectTries >= kReconnectTries) {
        m_engine->stop();
        m_token = 0;
        m_entries.clear();
        m_reconnectTries = 0;
        apply(player_event::Failed{m_state.generation, {FailureKind::ConnectionLost}});
        return;
    }
    apply(player_event::Reconnecting{m_state.generation, m_reconnectTries + 1, kReconnectTries});
    m_reconnectPause.start(kReconnectPausesMs[m_reconnectTries]);
}

void PlaybackSession::retryStream() {
    ++m_reconnectTries;
    tryCandidate();
}

void PlaybackSession::onFileLoaded(quint64 token) {
    if (token != m_token)
        return;
    // The server answered and the stream is open: from here the engine's own timeouts watch it.
    m_openGuard.stop();
    if (!m_fileStarted)
        apply(player_event::Buffering{m_state.generation, 0});
}

void PlaybackSession::onPlaybackStarted(quint64 token) {
    if (token != m_token)
        return;
    m_openGuard.stop();
    m_fileStarted = true;
    if (m_reconnectTries > 0)
        m_steadyAgain.start();
    apply(player_event::Started{m_state.generation});
    // Until the stream names itself, the playlist's title for the entry stands in.
    if (m_state.title.isEmpty() && !m_entries[m_entry].title.isEmpty())
        apply(
            player_event::TitleChanged{m_state.generation, m_entries[m_entry].title.simplified()});
}

void PlaybackSession::onBufferingChanged(quint64 token, bool buffering, int percent) {
    if (token != m_token)
        return;
    if (buffering)
        apply(player_event::Buffering{m_state.generation, percent});
    else if (m_fileStarted)
        apply(player_event::Started{m_state.generation});
}

void PlaybackSession::onTitleChanged(quint64 token, const QString& title) {
    if (token != m_token)
        return;
    const QString shown = title.isEmpty() ? m_entries[m_entry].title.simplified() : title;
    apply(player_event::TitleChanged{m_state.generation, shown});
}

void PlaybackSession::onFileEnded(quint64 token, const FileEnd& end) {
    if (token != m_token)
        return;
    m_token = 0;
    m_openGuard.stop();
    const bool failed = end.reason == FileEnd::Reason::Failed;
    // A stream that played and then failed, or finished with no length of its own, broke off:
    // a broadcast does not end by itself. Any end of a try to reach it again is a failed try.
    // A missing sound device is not mended by connecting again.
    const bool broke = end.reason != FileEnd::Reason::Stopped &&
                       (m_reconnectTries > 0 || (m_fileStarted && (failed || end.endless)));
    if (broke && end.failure.kind != FailureKind::NoAudioOutput) {
        streamBroke();
        return;
    }
    if (failed && !m_fileStarted) {
        candidateFailed(end.failure);
        return;
    }
    entryDone(end.reason == FileEnd::Reason::Failed ? std::optional<Failure>(end.failure)
                                                    : std::nullopt);
}

} // namespace tuner
