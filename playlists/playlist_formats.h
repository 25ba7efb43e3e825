// The playlist formats the reader knows, each as a probe ("is this mine?") and a reader,
// plus what they share (text decoding, ref making, lines, INI-like sections), which the
// playlist reader implements. Private to the playlist reader.
#pragma once

#include "playlists/playlist_reader.h"

#include <QList>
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

// Text of a playlist, in this order of evidence: a byte-order mark (UTF-8, UTF-16 LE/BE), the
// zero bytes of UTF-16 without one, the charset the server named (`charset`, from HTTP), valid
// UTF-8, the encoding an XML declaration names, GB18030 (the radio sites that hand out these
// playlists write titles in it), and windows-1252. A named encoding counts only if Qt knows it
// and the bytes decode under it without error; the last rule takes any bytes, so that no byte
// sequence is refused. A character the bytes end in the middle of (an answer cut short, or
// read up to the cap) is no error: it is left out. GB2312 and GBK labels are read as GB18030,
// which holds them both, with the euro sign of Windows' GBK (the single byte 0x80) as well.
QString DecodeText(QByteArrayView bytes, QByteArrayView charset = {});

// A ref as the engine will see it: refs without a scheme resolved against `base` (when the base
// is a network address with a host) the way a web client resolves them, absolute addresses as
// written, and what can only be a Windows path (a drive letter, a UNC path, any backslash) as
// written, unresolved, for the resolver to refuse. Nothing for an empty ref, one that is no
// valid address or one longer than kMaxRefLength. `room`: characters the playlist's refs may
// still take, starting at kMaxPlaylistRefChars; each ref made takes its length from it, and once
// it is below zero no more refs are made and the playlist is TooLarge.
std::optional<QUrl> MakeRef(QStringView written, const QUrl& base, qsizetype& room);

// The lines of a text one at a time, of any ending (CR LF, LF, CR alone), each trimmed, empty
// ones skipped: what the line-based formats read, in one pass, as far as they need.
class TextLines {
public:
    explicit TextLines(QStringView text) : m_text(text) {}
    // Nothing once the text is read.
    std::optional<QStringView> next();

private:
    QStringView m_text;
    qsizetype m_start = 0;
};

// Adds `item` to the playlist, or, when the playlist already holds kMaxPlaylistItems, marks it
// cut and returns false: the reader reads no further.
bool AddItem(Playlist& playlist, PlaylistItem item);
// The same for one more ref of an item, against kMaxItemRefs.
bool AddRef(PlaylistItem& item, QUrl ref);

// Whether the head (leading white space aside) starts with `header` on a line of its own, any
// case: what the INI-like formats start with.
Claim ClaimHeaderLine(QStringView head, bool final, QStringView header);

// A "key=value" line of an INI-like file, both sides trimmed.
struct Field {
    QStringView key;
    QStringView value;
};
// The fields of `text`'s section `header` (any case), in file order; lines of other sections,
// and lines without "=", are not its fields.
QList<Field> SectionFields(QStringView text, QStringView header);

// N of a "<prefix>N" key (`Ref2`, `File10`), the prefix in any case.
std::optional<qulonglong> KeyNumber(QStringView key, QStringView prefix);

// What a line-based reader gives: TooLarge if its refs ran out of `refRoom`, Empty if it
// found nothing playable, else the playlist.
ReadResult Finished(Playlist playlist, qsizetype refRoom);

// `final`: the probe sees all it will ever see (the whole answer, or as much as is sniffed).
Claim ClaimAsx(QStringView head, bool final);
ReadResult ReadAsx(QStringView text, const QUrl& base);

Claim ClaimReference(QStringView head, bool final);
ReadResult ReadReference(QStringView text, const QUrl& base);

Claim ClaimPls(QStringView head, bool final);
ReadResult ReadPls(QStringView text, const QUrl& base);

Claim ClaimM3u(QStringView head, bool final);
ReadResult ReadM3u(QStringView text, const QUrl& base);

} // namespace tuner::playlist_formats
