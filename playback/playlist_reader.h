// Reads the playlists radio servers hand out (ASX metafiles and "[Reference]" files) from
// bytes already fetched: no I/O here. What comes out is what the resolver follows.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>
#include <variant>

namespace tuner {

// One step of a playlist, in play order.
struct PlaylistItem {
    enum class Kind {
        Media,   // an entry: its refs, tried in order until one plays
        Playlist // an entry reference: another playlist to fetch and play in its place
    };
    Kind kind = Kind::Media;
    QList<QUrl> refs; // Media: alternatives in order; Playlist: exactly one address
    QString title;
};

struct Playlist {
    QString title;
    QList<PlaylistItem> items;
};

enum class PlaylistError {
    NotAPlaylist, // no reader recognises the bytes: treat the address as media
    Unreadable,   // looks like a playlist but cannot be made sense of
    Empty,        // a readable playlist that names nothing playable
    TooLarge,     // more bytes, or refs longer together, than any real playlist has
};

// Largest playlist the reader accepts.
inline constexpr qsizetype kMaxPlaylistBytes = 256 * 1024;
// Longest address taken as a ref (a longer one is no ref), and most characters a playlist's
// refs may take together once resolved (past it the playlist is TooLarge): without them, short
// relative refs resolved against a long base would turn 256 KiB into gigabytes.
inline constexpr qsizetype kMaxRefLength = 8 * 1024;
inline constexpr qsizetype kMaxPlaylistRefChars = 8 * kMaxPlaylistBytes;

// What the first bytes of an answer say, so a fetch can stop as soon as it is clear that the
// answer is media (the engine opens it again itself) and read on only for a playlist.
enum class PlaylistSniff {
    Playlist,     // a reader recognises it: read to the end and call ReadPlaylist
    NotAPlaylist, // binary or unknown bytes: media
    NeedMoreBytes,
};
// `complete`: no more bytes will come (the answer ended). Looks at most at the first few KiB.
PlaylistSniff SniffPlaylist(QByteArrayView head, bool complete);

// `base` is where the bytes came from: relative refs are resolved against it. Refs are
// returned as written (after resolving); deciding which schemes may be followed is the
// resolver's job. A ref written as a file-system path (`/etc/x`, `../x`, `C:\\x`, `~/x`) is
// not taken for a relative web address: it is returned as written, unresolved.
std::variant<Playlist, PlaylistError> ReadPlaylist(QByteArrayView bytes, const QUrl& base);

} // namespace tuner
