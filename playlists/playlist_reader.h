// Reads the playlists radio servers hand out (ASX metafiles, "[Reference]" files, M3U and PLS)
// from bytes already fetched: no I/O here. What comes out is what the resolver follows. Every
// reader takes time in proportion to the bytes, whatever they are.
#pragma once

#include "station_text/station_text.h"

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
    bool cut = false; // more refs followed than kMaxItemRefs: they were not read
};

struct Playlist {
    QString title;
    QList<PlaylistItem> items;
    bool cut = false; // more items followed than kMaxPlaylistItems: they were not read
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
// Most items read from a playlist, and most refs read for one item: as many as one click ever
// tries (stream_resolver.h). The reading stops there and says it was cut, so that a playlist of
// thousands of one-letter lines costs the window no more than one of sixteen.
inline constexpr qsizetype kMaxPlaylistItems = 16;
inline constexpr qsizetype kMaxItemRefs = 8;
// Longest title handed out: titles are station text (station_text.h).
inline constexpr qsizetype kMaxTitleLength = kMaxStationTextLength;

// What the first bytes of an answer say, so a fetch can stop as soon as it is clear that the
// answer is media (the engine opens it again itself) and read on only for a playlist. Decided
// by structure: a known media format's signature or many control characters make media; a
// format's own shape (an ASX root tag, a "[Reference]" or "[playlist]" header, "#EXTM3U", lines
// that are addresses) makes a playlist; a stray control byte in a playlist changes nothing.
// An HLS playlist ("#EXT-X-" tags) is not a playlist here: one stream in segments, which the
// engine refuses as it refuses any format it does not read.
enum class PlaylistSniff {
    Playlist,     // a reader recognises it: read to the end and call ReadPlaylist
    NotAPlaylist, // binary or unknown bytes: media
    NeedMoreBytes,
};
// `complete`: no more bytes will come (the answer ended). Looks at most at the first few KiB.
PlaylistSniff SniffPlaylist(QByteArrayView head, bool complete);

// `base` is where the bytes came from: refs without a scheme are resolved against it as a web
// client resolves them (`/x`, `../x`, `//host/x`), and `<base>` in an ASX file moves it. A ref
// that can only be a Windows path (`C:\x`, `\\host\share`, any backslash) stays as written,
// unresolved. Refs are returned as written otherwise; deciding which schemes may be followed is
// the resolver's job. `charset` is the one the server named for the bytes (HTTP Content-Type),
// if any (see DecodeText in playlist_formats.h for what it weighs against). Titles come out as
// StationText makes them: one line of plain text, at most kMaxTitleLength long.
std::variant<Playlist, PlaylistError> ReadPlaylist(QByteArrayView bytes, const QUrl& base,
                                                   QByteArrayView charset = {});

} // namespace tuner
