// Turns the address written into the player into what the engine opens: fetches and follows
// playlists over HTTP (deciding by content, not by name or content type), expands mms://
// into its transports, and refuses anything a network playlist may not lead to: a scheme that
// is not a stream's, or a place more private than the server that sent the playlist (the
// listener's own network or machine; see address_scope.h). The address the player is given is
// the user's own and may lead anywhere.
#pragma once

#include "playback/failure.h"
#include "playback/playback_entry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tuner {

// How long the engine may spend opening each transport of an mms:// address before trying the
// next: a server that speaks the transport answers at once, so waiting long only delays the
// one that works.
inline constexpr int kMmsTransportOpenTimeoutMs = 3500;
// How long the engine may spend opening any other address: an address already found to
// answer, or the only one there is.
inline constexpr int kStreamOpenTimeoutMs = 10000;

// Limits of a resolution. A fetch is one HTTP request (connect, headers and the playlist);
// the whole resolution, however many playlists it follows, ends within the total.
inline constexpr int kFetchTimeoutMs = 5000;
inline constexpr int kResolveTimeoutMs = 10000;
inline constexpr int kMaxRedirects = 5;
inline constexpr int kMaxPlaylistDepth = 4; // playlists within playlists
inline constexpr int kMaxFetches = 32;      // requests in one resolution
// What one click may hand the engine: a station needs a handful of entries and alternatives,
// and whatever a playlist names beyond these is dropped (and logged) unread. A playlist of
// thousands of refs would otherwise become tens of thousands of candidates.
inline constexpr qsizetype kMaxPlaylistEntries = 16; // entries kept from one playlist
inline constexpr qsizetype kMaxEntryRefs = 8;        // refs tried for one entry
inline constexpr qsizetype kMaxCandidates = 32;      // candidates in all, for one click

class StreamResolver : public QObject {
    Q_OBJECT
public:
    explicit StreamResolver(QObject* parent = nullptr);
    ~StreamResolver() override;

    // Starts resolving `address`, abandoning any resolution in progress: results of an
    // abandoned address are never emitted. Returns at once.
    void resolve(const QString& address);
    void cancel();

    // For tests: shorter limits than kFetchTimeoutMs and kResolveTimeoutMs. Applies from
    // the next resolve().
    void setTimeouts(int fetchTimeoutMs, int totalTimeoutMs);

signals:
    // Entries in play order; never empty.
    // `cut`: the playlists named more than one click tries (kMaxPlaylistEntries, kMaxEntryRefs,
    // kMaxCandidates); what is past the caps was dropped.
    void resolved(const QList<tuner::PlaybackEntry>& entries, bool cut);
    // Nothing playable: the failure that explains it best (for HttpError, with the status;
    // PlaylistTooLarge when what was tried within the caps above failed and more was dropped).
    // Which host or address it concerned is told to the log (lcResolver).
    void failed(const tuner::Failure& failure);

private:
    struct Private;
    Private* d;
};

} // namespace tuner
