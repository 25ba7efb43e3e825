// The playlist reader: decodes the bytes, asks each known format in turn whether the bytes
// are its own (like a demuxer list), and lets the first that says so read them.
#include "playback/playlist_reader.h"

#include "playback/playlist_formats.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <iterator>

namespace tuner {

namespace playlist_formats {

namespace {

// A byte sequence is decoded as UTF-8 only if all of it is valid UTF-8.
std::optional<QString> DecodeUtf8Strictly(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The encoding an XML declaration at the start names, if any.
QByteArray DeclaredEncoding(QByteArrayView bytes) {
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']?([A-Za-z0-9._:-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QString head = QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 200)));
    const QRegularExpressionMatch match = declaration.match(head);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

bool StartsWith(QByteArrayView bytes, QByteArrayView prefix) {
    return bytes.size() >= prefix.size() && bytes.first(prefix.size()) == prefix;
}

// Windows drive paths (`C:\x`, `C:/x`), UNC paths, home-relative and dot paths, and absolute
// paths: what a playlist exported on someone's own machine names. `//host/x` is a web address
// without a scheme, not a path.
bool LooksLikeFileSystemPath(QStringView ref) {
    if (ref.size() >= 2 && ref[1] == u':' && ref[0].isLetter() &&
        (ref.size() == 2 || ref[2] == u'\\' || ref[2] == u'/'))
        return true;
    if (ref.startsWith(u'\\') || ref.startsWith(u'~'))
        return true;
    if (ref.startsWith(u'/'))
        return !ref.startsWith(u"//");
    if (ref == u"." || ref == u".." || ref.startsWith(u"./") || ref.startsWith(u"../") ||
        ref.startsWith(u".\\") || ref.startsWith(u"..\\"))
        return true;
    // A backslash never appears in a web address as written by hand, and Qt would take a
    // `x\y` for a relative path on the server.
    return !ref.contains(u':') && ref.contains(u'\\');
}

} // namespace

QString DecodeText(QByteArrayView bytes) {
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.sliced(3));
    if (StartsWith(bytes, "\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.sliced(2));
    if (StartsWith(bytes, "\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.sliced(2));
    // UTF-16 without a mark still starts with an ASCII character and a zero byte.
    if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0')
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes);
    if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0')
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes);
    if (std::optional<QString> text = DecodeUtf8Strictly(bytes))
        return *text;
    if (const QByteArray declared = DeclaredEncoding(bytes); !declared.isEmpty()) {
        QStringDecoder decoder(declared.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    QStringDecoder gb18030("GB18030");
    if (gb18030.isValid())
        return gb18030.decode(bytes);
    return QString::fromLatin1(bytes);
}

std::optional<QUrl> MakeRef(QStringView written, const QUrl& base, qsizetype& room) {
    const QString ref = written.trimmed().toString();
    if (ref.isEmpty() || room < 0)
        return std::nullopt;
    QUrl url(ref, QUrl::TolerantMode);
    if (!LooksLikeFileSystemPath(ref) && url.isRelative() && base.isValid())
        url = base.resolved(url);
    // What cannot be parsed as an address (an unclosed "[", a space in a host name, a port
    // beyond 65535) is no ref: the entry's other refs are tried instead.
    if (!url.isValid())
        return std::nullopt;
    // Resolved refs count whether kept or not, so that the work of resolving is bounded too.
    const qsizetype length = url.toEncoded().size();
    room -= length;
    if (room < 0 || length > kMaxRefLength)
        return std::nullopt;
    return url;
}

} // namespace playlist_formats

namespace {

using namespace playlist_formats;

// The formats in the order they are asked. The first that claims the bytes reads them.
struct FormatProbe {
    const char* name;
    Claim (*claim)(QStringView head, bool final);
    ReadResult (*read)(QStringView text, const QUrl& base);
};

constexpr FormatProbe kProbes[] = {
    {"ASX", ClaimAsx, ReadAsx},
    {"[Reference]", ClaimReference, ReadReference},
};

// How much of an answer is looked at to recognise it: enough for a script's warnings before
// the playlist, little enough to decide quickly that a text stream is no playlist.
constexpr qsizetype kSniffBytes = 4096;

// Control characters never appear in a playlist's text but do in every media format's first
// bytes (an ASF header's GUID `30 26 B2 75 8E 66 CF 11` has one in its eighth byte).
bool LooksBinary(QStringView text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f')
            return true;
    }
    return false;
}

struct ProbeResult {
    Claim claim;
    const FormatProbe* probe;
};

ProbeResult FindProbe(QByteArrayView bytes, bool complete) {
    const bool final = complete || bytes.size() >= kSniffBytes;
    // A lone zero byte is no binary yet: it may start UTF-16 BE text without a byte-order mark.
    if (!final && bytes.size() == 1 && bytes[0] == '\0')
        return {Claim::NeedMore, nullptr};
    const QString head = DecodeText(bytes.first(std::min(bytes.size(), kSniffBytes)));
    if (LooksBinary(head))
        return {Claim::NotMine, nullptr};
    // An earlier probe that cannot tell yet keeps the decision open: a later one may only win
    // once all before it have said no.
    for (const FormatProbe& probe : kProbes) {
        const Claim claim = probe.claim(head, final);
        if (claim != Claim::NotMine)
            return {claim, &probe};
    }
    return {Claim::NotMine, nullptr};
}

} // namespace

PlaylistSniff SniffPlaylist(QByteArrayView head, bool complete) {
    switch (FindProbe(head, complete).claim) {
    case Claim::Mine:
        return PlaylistSniff::Playlist;
    case Claim::NeedMore:
        return PlaylistSniff::NeedMoreBytes;
    case Claim::NotMine:
        break;
    }
    return PlaylistSniff::NotAPlaylist;
}

std::variant<Playlist, PlaylistError> ReadPlaylist(QByteArrayView bytes, const QUrl& base) {
    const ProbeResult found = FindProbe(bytes, true);
    if (found.claim != Claim::Mine)
        return PlaylistError::NotAPlaylist;
    // Checked after recognising, so that a large media file still says "not a playlist".
    if (bytes.size() > kMaxPlaylistBytes)
        return PlaylistError::TooLarge;
    return found.probe->read(DecodeText(bytes), base);
}

} // namespace tuner
