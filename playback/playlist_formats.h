// The playlist formats the reader knows, each as a probe ("is this mine?") and a reader,
// plus the text decoding and ref making they share. Private to the playlist reader.
#pragma once

#include "playback/playlist_reader.h"

#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>
#include <variant>

namespace tuner::playlist_formats {

enum class Claim {
    Mine,
    NotMine,
    NeedMore, // cannot tell yet: more of the answer is needed
};

using ReadResult = std::variant<Playlist, PlaylistError>;

// Text of a playlist: byte-order marks (UTF-8, UTF-16 LE/BE), UTF-16 without one, UTF-8, the
// encoding an XML declaration names, and otherwise GB18030 (the radio sites that hand out
// these playlists write titles in it), so that no byte sequence is refused.
QString DecodeText(QByteArrayView bytes);

// A ref as the engine will see it: relative web refs resolved against `base`, file-system
// paths and absolute addresses as written. Nothing for an empty ref, one that is no valid
// address or one longer than kMaxRefLength. `room`: characters the playlist's refs may still
// take, starting at kMaxPlaylistRefChars; each ref made takes its length from it, and once it is
// below zero no more refs are made and the playlist is TooLarge.
std::optional<QUrl> MakeRef(QStringView written, const QUrl& base, qsizetype& room);

// `final`: the probe sees all it will ever see (the whole answer, or as much as is sniffed).
Claim ClaimAsx(QStringView head, bool final);
ReadResult ReadAsx(QStringView text, const QUrl& base);

Claim ClaimReference(QStringView head, bool final);
ReadResult ReadReference(QStringView text, const QUrl& base);

} // namespace tuner::playlist_formats
