// Turns the address written into the player into what the engine opens: fetches and follows
// playlists over HTTP (deciding by content, not by name or content type), expands mms://
// into its transports, and refuses anything a network playlist may not lead to.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tuner {

// One thing to play, with the addresses to try for it in order (each with the time the
// engine may spend opening it before moving on to the next).
struct PlaybackCandidate {
    QUrl url;
    int openTimeoutMs;
};

struct PlaybackEntry {
    QList<PlaybackCandidate> candidates;
    QString title; // from the playlist, if it gave one
};

enum class ResolveFailure {
    HostNotFound,
    ConnectionRefused,
    TimedOut,
    HttpError,          // the server answered with an error status
    PlaylistUnreadable, // garbage, truncated, too large, too deep, a loop
    PlaylistEmpty,
    AddressRefused, // a scheme or a local address that may not be opened
};

class StreamResolver : public QObject {
    Q_OBJECT
public:
    explicit StreamResolver(QObject* parent = nullptr);
    ~StreamResolver() override;

    // Starts resolving `address`, abandoning any resolution in progress: results of an
    // abandoned address are never emitted. Returns at once.
    void resolve(const QString& address);
    void cancel();

signals:
    // Entries in play order; never empty.
    void resolved(const QList<tuner::PlaybackEntry>& entries);
    void failed(tuner::ResolveFailure reason, const QString& detail);

private:
    struct Private;
    Private* d;
};

} // namespace tuner
