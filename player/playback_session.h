// Plays one address at a time: has it resolved, tries its entries and their candidates in
// order on the engine, and keeps the player's state. A new address abandons the old one at
// once: the old sound stops before the new address is even resolved.
#pragma once

#include "player/mpv_engine.h"
#include "player/player_state.h"
#include "player/stream_resolver.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

namespace tuner {

class PlaybackSession : public QObject {
    Q_OBJECT
public:
    PlaybackSession(MpvEngine* engine, StreamResolver* resolver, QObject* parent = nullptr);

    // Starts `address` in place of whatever was going on; the same address again restarts it.
    // An empty address stops everything and shows the empty state.
    void open(const QString& address);
    // Resumes a pause; after a stop, a failure or the end, opens the current address again.
    void play();
    void pause();
    void stop();
    // What the play/pause control does: pause what goes on, or play.
    void togglePlayPause();

    const PlayerState& state() const { return m_state; }

signals:
    void stateChanged(const tuner::PlayerState& state);

private:
    void apply(const PlayerEvent& event);
    void onResolved(const QList<tuner::PlaybackEntry>& entries);
    void onResolveFailed(tuner::ResolveFailure reason, const QString& detail);
    void onFileLoaded(quint64 token);
    void onPlaybackStarted(quint64 token);
    void onBufferingChanged(quint64 token, bool buffering, int percent);
    void onTitleChanged(quint64 token, const QString& title);
    void onFileEnded(quint64 token, const tuner::FileEnd& end);
    void onOpenTimedOut();
    void tryCandidate();
    void candidateFailed(const Failure& failure);
    void entryDone(std::optional<Failure> failure);
    void abandonPlayback();
    // The stream that was playing broke off: waits, then tries the same candidate again, a
    // bounded number of times.
    void streamBroke();
    void retryStream();

    MpvEngine* m_engine;
    StreamResolver* m_resolver;
    PlayerState m_state;
    QString m_address;
    bool m_resolving = false;

    // The playback of the current address: its entries, where it stands, and the engine's
    // token of the file now open (0: none). Events with another token are of an abandoned file.
    QList<PlaybackEntry> m_entries;
    qsizetype m_entry = 0;
    qsizetype m_candidate = 0;
    quint64 m_token = 0;
    bool m_fileStarted = false;
    std::optional<Failure> m_firstFailure;
    QTimer m_openGuard; // bounds the wait for a candidate to open

    // Reconnecting: tries made since the stream last played steadily, the pause before the
    // next one, and the time a stream must play again before its tries are forgiven.
    int m_reconnectTries = 0;
    QTimer m_reconnectPause;
    QTimer m_steadyAgain;
};

} // namespace tuner
