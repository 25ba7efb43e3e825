// The playlist reader: tells media from playlists by structure, decodes the bytes, asks each
// known format in turn whether the bytes are its own (like a demuxer list), and lets the first
// that says so read them. Also what the formats share (playlist_formats.h).
#include "playlists/playlist_reader.h"

#include "playlists/playlist_formats.h"
#include "station_text/station_text.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <iterator>
#include <string_view>

namespace tuner {

namespace playlist_formats {

namespace {

// Decoded only if Qt knows the encoding and all of the bytes are valid in it, but for a
// character the bytes end in the middle of: a decoder that is never told the input ended keeps
// that beginning to itself, neither an error nor a character.
std::optional<QString> DecodeStrictly(QByteArrayView bytes, const char* encoding) {
    QStringDecoder decoder(encoding);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// GB18030 as the sites that name GBK (or GB2312) write it: Windows' code page 936, which they
// mean, has the euro sign as the single byte 0x80, where GB18030 has nothing. A 0x80 where a
// character starts becomes GB18030's own euro sign (A2 E3) before decoding; one inside a
// two-byte character is that character's second byte.
std::optional<QString> DecodeGbk(QByteArrayView bytes) {
    QByteArray mapped;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const uchar lead = uchar(bytes[at]);
        if (lead == 0x80) {
            mapped += bytes.sliced(copied, at - copied);
            mapped += "\xA2\xE3";
            copied = ++at;
        } else if (lead < 0x80 || lead == 0xFF) {
            ++at;
        } else {
            // Four bytes when the second is a digit, two otherwise.
            const bool fourBytes =
                at + 1 < bytes.size() && bytes[at + 1] >= '0' && bytes[at + 1] <= '9';
            at += fourBytes ? 4 : 2;
        }
    }
    if (copied == 0)
        return DecodeStrictly(bytes, "GB18030");
    mapped += bytes.sliced(copied);
    return DecodeStrictly(mapped, "GB18030");
}

// The encoding to decode with for a name a server or a file gives. GB2312 and GBK name older,
// smaller tables than what the sites that declare them write (GBK's extra characters under a
// "gb2312" label, which a GB2312 table turns into control characters): GB18030 holds them all.
// Latin-1 and ASCII labels mean windows-1252 as every web client reads them. A UTF-16 or UTF-32
// label on bytes without a mark and without zero bytes is wrong: nothing.
QByteArray EncodingFor(QByteArrayView label) {
    const QByteArray name = label.trimmed().toByteArray().toLower();
    static constexpr std::string_view kGb18030[] = {
        "gb2312",  "gbk",        "x-gbk",  "cp936",   "ms936",     "windows-936",     "csgb2312",
        "gb_2312", "gb_2312-80", "euc-cn", "chinese", "iso-ir-58", "csiso58gb231280", "gb18030"};
    static constexpr std::string_view kWindows1252[] = {
        "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",       "cp819",
        "ibm819",     "us-ascii",  "ascii",      "cp1252", "x-cp1252", "windows-1252"};
    const std::string_view view(name.constData(), size_t(name.size()));
    if (std::ranges::find(kGb18030, view) != std::end(kGb18030))
        return "GB18030";
    if (std::ranges::find(kWindows1252, view) != std::end(kWindows1252))
        return "windows-1252";
    if (name.startsWith("utf-16") || name.startsWith("utf16") || name.startsWith("utf-32") ||
        name.startsWith("utf32") || name.startsWith("ucs"))
        return {};
    return name;
}

std::optional<QString> DecodeAsNamed(QByteArrayView bytes, QByteArrayView label) {
    const QByteArray encoding = EncodingFor(label);
    if (encoding.isEmpty())
        return std::nullopt;
    if (encoding == "GB18030")
        return DecodeGbk(bytes);
    return DecodeStrictly(bytes, encoding.constData());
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

// What can only be a path on a Windows machine: a drive letter (`C:\x`, `C:/x`, `C:`), a UNC
// path (`\\host\share`), and any backslash at all, which no web address holds as written (Qt
// would take `x\y` for a name on the server). Every other ref without a scheme is a relative
// web address, `/x`, `../x` and `~x` included, as in any web page.
bool LooksLikeWindowsPath(QStringView ref) {
    if (ref.size() >= 2 && ref[1] == u':' && ref[0].isLetter() &&
        (ref.size() == 2 || ref[2] == u'\\' || ref[2] == u'/'))
        return true;
    return ref.contains(u'\\');
}

// A base a relative ref can be resolved against: an absolute address with a host (http, or an
// mms:// an ASX <base> names), never a file: or a relative one.
bool IsNetworkBase(const QUrl& base) {
    return base.isValid() && !base.isRelative() && !base.host().isEmpty() &&
           base.scheme().compare(u"file", Qt::CaseInsensitive) != 0;
}

} // namespace

QString DecodeText(QByteArrayView bytes, QByteArrayView charset) {
    // Marks and zero bytes first: they are the bytes themselves saying what they are, where a
    // label is only someone's word.
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        return QStringDecoder(QStringDecoder::Utf8).decode(bytes.sliced(3));
    if (StartsWith(bytes, "\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.sliced(2));
    if (StartsWith(bytes, "\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.sliced(2));
    // UTF-16 without a mark still starts with an ASCII character and a zero byte.
    if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0')
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes);
    if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0')
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes);
    // The server's charset speaks for these very bytes, as it does for a web page.
    if (!charset.isEmpty())
        if (std::optional<QString> text = DecodeAsNamed(bytes, charset))
            return *text;
    // Valid UTF-8 before the file's own declaration: editors re-save a file as UTF-8 and keep
    // its old declaration, while text in a legacy encoding is almost never valid UTF-8.
    if (std::optional<QString> text = DecodeStrictly(bytes, "UTF-8"))
        return *text;
    if (const QByteArray declared = DeclaredEncoding(bytes); !declared.isEmpty())
        if (std::optional<QString> text = DecodeAsNamed(bytes, declared))
            return *text;
    if (std::optional<QString> text = DecodeStrictly(bytes, "GB18030"))
        return *text;
    // Takes any bytes: Latin-1 text keeps its accented letters, and the letter after each.
    QStringDecoder windows1252("windows-1252");
    if (windows1252.isValid())
        return windows1252.decode(bytes);
    return QString::fromLatin1(bytes);
}

std::optional<QUrl> MakeRef(QStringView written, const QUrl& base, qsizetype& room) {
    const QString ref = written.trimmed().toString();
    if (ref.isEmpty() || room < 0)
        return std::nullopt;
    QUrl url(ref, QUrl::TolerantMode);
    if (url.isRelative() && !LooksLikeWindowsPath(ref) && IsNetworkBase(base))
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

std::optional<QStringView> TextLines::next() {
    while (m_start <= m_text.size()) {
        qsizetype end = m_start;
        while (end < m_text.size() && m_text[end] != u'\n' && m_text[end] != u'\r')
            ++end;
        const QStringView line = m_text.sliced(m_start, end - m_start).trimmed();
        m_start = end + 1;
        if (!line.isEmpty())
            return line;
    }
    return std::nullopt;
}

bool AddItem(Playlist& playlist, PlaylistItem item) {
    if (playlist.items.size() >= kMaxPlaylistItems) {
        playlist.cut = true;
        return false;
    }
    playlist.items.append(std::move(item));
    return true;
}

bool AddRef(PlaylistItem& item, QUrl ref) {
    if (item.refs.size() >= kMaxItemRefs) {
        item.cut = true;
        return false;
    }
    item.refs.append(std::move(ref));
    return true;
}

QList<Field> SectionFields(QStringView text, QStringView header) {
    QList<Field> fields;
    bool inSection = false;
    TextLines lines(text);
    while (const std::optional<QStringView> next = lines.next()) {
        const QStringView line = *next;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            inSection = line.compare(header, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inSection && equals != -1)
            fields.append({line.first(equals).trimmed(), line.sliced(equals + 1).trimmed()});
    }
    return fields;
}

ReadResult Finished(Playlist playlist, qsizetype refRoom) {
    if (refRoom < 0)
        return PlaylistError::TooLarge;
    if (playlist.items.isEmpty())
        return PlaylistError::Empty;
    return playlist;
}

std::optional<qulonglong> KeyNumber(QStringView key, QStringView prefix) {
    if (key.size() <= prefix.size() || !key.startsWith(prefix, Qt::CaseInsensitive) ||
        !key[prefix.size()].isDigit())
        return std::nullopt;
    bool ok = false;
    const qulonglong number = key.sliced(prefix.size()).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

Claim ClaimHeaderLine(QStringView head, bool final, QStringView header) {
    const QStringView start = head.trimmed();
    if (start.size() < header.size()) {
        // Only a beginning that could still grow into the header is worth waiting for.
        if (!final && header.startsWith(start, Qt::CaseInsensitive))
            return Claim::NeedMore;
        return Claim::NotMine;
    }
    if (!start.startsWith(header, Qt::CaseInsensitive))
        return Claim::NotMine;
    const QStringView after = start.sliced(header.size());
    return after.isEmpty() || after[0].isSpace() ? Claim::Mine : Claim::NotMine;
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

// "[Reference]" and "[playlist]" say what they are in their first line; M3U does in its first
// lines and turns down markup at once; the ASX root may come after a script's warnings, so
// that probe waits longest and comes last.
constexpr FormatProbe kProbes[] = {
    {"[Reference]", ClaimReference, ReadReference},
    {"PLS", ClaimPls, ReadPls},
    {"M3U", ClaimM3u, ReadM3u},
    {"ASX", ClaimAsx, ReadAsx},
};

// How much of an answer is looked at to recognise it: enough for a script's warnings before
// the playlist, little enough to decide quickly that a text stream is no playlist.
constexpr qsizetype kSniffBytes = 4096;

// The first bytes of the media formats a radio server sends. Each is matched whole, so that
// what one beginning of an answer shows, every longer one shows too.
bool HasMediaSignature(QByteArrayView bytes) {
    static constexpr QByteArrayView kSignatures[] = {
        QByteArrayView("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8), // ASF header object's GUID
        "ID3",                                                 // MP3 with an ID3v2 tag
        "OggS",
        "fLaC",
        "RIFF",
        "FLV\x01",
        "\x1A\x45\xDF\xA3", // Matroska, WebM
        "NSVf",
    };
    for (QByteArrayView signature : kSignatures)
        if (StartsWith(bytes, signature))
            return true;
    // MPEG audio or ADTS frame sync (FF FE is UTF-16's mark, FF FF no frame).
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) >= 0xE0 &&
        uchar(bytes[1]) <= 0xFB)
        return true;
    // MP4 and its kin: a box size, then "ftyp".
    return bytes.size() >= 8 && bytes.sliced(4, 4) == "ftyp";
}

// Control characters in media's first KiB come by the hundred; a playlist has none, or one
// or two that a careless script left (a NUL at the end). Counted, so that the answer's
// beginnings agree: a count reached in a beginning stays reached in all that follows.
constexpr int kBinaryControlCharacters = 8;

bool LooksBinary(QStringView text) {
    int controls = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f' &&
            ++controls >= kBinaryControlCharacters)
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
    const QByteArrayView headBytes = bytes.first(std::min(bytes.size(), kSniffBytes));
    if (HasMediaSignature(headBytes))
        return {Claim::NotMine, nullptr};
    const QString head = DecodeText(headBytes);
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

std::variant<Playlist, PlaylistError> ReadPlaylist(QByteArrayView bytes, const QUrl& base,
                                                   QByteArrayView charset) {
    // Recognised as the sniff does (without the server's charset, which the structure of these
    // formats never depends on), so that the reader and the fetch agree on what is a playlist.
    const ProbeResult found = FindProbe(bytes, true);
    if (found.claim != Claim::Mine)
        return PlaylistError::NotAPlaylist;
    // Checked after recognising, so that a large media file still says "not a playlist".
    if (bytes.size() > kMaxPlaylistBytes)
        return PlaylistError::TooLarge;
    ReadResult read = found.probe->read(DecodeText(bytes, charset), base);
    if (auto* playlist = std::get_if<Playlist>(&read)) {
        playlist->title = StationText(playlist->title);
        for (PlaylistItem& item : playlist->items)
            item.title = StationText(item.title);
    }
    return read;
}

} // namespace tuner
