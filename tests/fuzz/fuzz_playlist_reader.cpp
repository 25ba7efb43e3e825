// libFuzzer target for the playlist reader: whatever bytes a radio server sends, the sniff and
// the reader must return, leave no fault for the sanitizers to catch, and keep the promises the
// resolver relies on. A broken promise stops the run with the input that broke it.
#include "playlists/playlist_reader.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

using namespace tuner;

namespace {

// Where the fixed-base reads pretend the bytes came from: absolute, with a path, so that every
// relative web ref has something to resolve against.
const QUrl& FixedBase() {
    static const QUrl base(QStringLiteral("http://radio.example/lists/station.asx"));
    return base;
}

[[noreturn]] void Broken(const char* promise) {
    std::fprintf(stderr, "playlist reader broke a promise: %s\n", promise);
    __builtin_trap();
}

void Require(bool holds, const char* promise) {
    if (!holds)
        Broken(promise);
}

bool SameItems(const Playlist& a, const Playlist& b) {
    if (a.title != b.title || a.items.size() != b.items.size())
        return false;
    for (qsizetype i = 0; i < a.items.size(); ++i) {
        const PlaylistItem& x = a.items[i];
        const PlaylistItem& y = b.items[i];
        if (x.kind != y.kind || x.title != y.title || x.refs != y.refs)
            return false;
    }
    return true;
}

bool SameResult(const std::variant<Playlist, PlaylistError>& a,
                const std::variant<Playlist, PlaylistError>& b) {
    if (a.index() != b.index())
        return false;
    if (const auto* error = std::get_if<PlaylistError>(&a))
        return *error == std::get<PlaylistError>(b);
    return SameItems(std::get<Playlist>(a), std::get<Playlist>(b));
}

// What holds for any read of `bytes`, whatever the base. Returns the read.
std::variant<Playlist, PlaylistError> CheckRead(QByteArrayView bytes, const QUrl& base,
                                                PlaylistSniff sniff, QByteArrayView charset = {}) {
    std::variant<Playlist, PlaylistError> result = ReadPlaylist(bytes, base, charset);
    Require(SameResult(result, ReadPlaylist(bytes, base, charset)), "same bytes, same result");

    // The resolver reads on only after the sniff said "playlist"; the reader must then agree
    // that it is one, and refuse everything the sniff calls media.
    const bool notAPlaylist = std::holds_alternative<PlaylistError>(result) &&
                              std::get<PlaylistError>(result) == PlaylistError::NotAPlaylist;
    Require(notAPlaylist == (sniff != PlaylistSniff::Playlist),
            "the reader and the sniff of the whole answer agree on what is a playlist");
    if (bytes.size() > kMaxPlaylistBytes)
        Require(std::holds_alternative<PlaylistError>(result),
                "nothing larger than the largest playlist is read");

    const auto* playlist = std::get_if<Playlist>(&result);
    if (!playlist)
        return result;
    // A playlist that names nothing to play is Empty, never an empty list.
    Require(!playlist->items.isEmpty(), "a playlist has items");
    Require(playlist->title == playlist->title.simplified(), "the playlist's title is folded");
    Require(playlist->title.size() <= kMaxTitleLength, "the title is at most its longest");
    // The reading stops at what one click tries, and says so only when it did stop there.
    Require(playlist->items.size() <= kMaxPlaylistItems, "no more items than a click tries");
    Require(!playlist->cut || playlist->items.size() == kMaxPlaylistItems,
            "a playlist is cut only where it is full");

    // Every ref and every title comes from bytes of the answer: a ref takes at least a
    // `<ref href=x>`, a `Ref1=x` or `File1=x` line or an M3U line and its line break, a title
    // character at least one byte (and a cut title at most kMaxTitleLength). With the limits
    // on the refs' lengths, this keeps a 256 KiB answer from becoming gigabytes in memory.
    qsizetype refs = 0;
    qsizetype refChars = 0;
    qsizetype titleChars = playlist->title.size();
    for (const PlaylistItem& item : playlist->items) {
        if (item.kind == PlaylistItem::Kind::Media)
            Require(!item.refs.isEmpty(), "a media item has at least one ref");
        else
            Require(item.refs.size() == 1, "an entry reference has exactly one address");
        Require(item.title == item.title.simplified(), "an item's title is folded");
        Require(item.title.size() <= kMaxTitleLength, "an item's title is at most its longest");
        Require(item.refs.size() <= kMaxItemRefs, "no more refs an item than a click tries");
        Require(!item.cut || item.refs.size() == kMaxItemRefs,
                "an item is cut only where it is full");
        titleChars += item.title.size();
        for (const QUrl& ref : item.refs) {
            Require(ref.isValid(), "every ref is a valid address");
            Require(!ref.isEmpty(), "no ref is empty");
            const qsizetype length = ref.toEncoded().size();
            Require(length <= kMaxRefLength, "no ref is longer than the longest address");
            refChars += length;
            ++refs;
        }
    }
    Require(refs * 2 <= bytes.size() + 1, "no more refs than the bytes can spell");
    Require(refChars <= kMaxPlaylistRefChars, "the refs together stay within their room");
    Require(titleChars <= bytes.size(), "no more title than the bytes can spell");
    return result;
}

// With an absolute HTTP base, every ref without a scheme is resolved as a web client resolves
// it; one still relative is a Windows path kept as written (for the resolver to refuse), which
// always holds a backslash (a drive letter makes a scheme of its own).
void CheckResolvedAgainstFixedBase(const std::variant<Playlist, PlaylistError>& result) {
    const auto* playlist = std::get_if<Playlist>(&result);
    if (!playlist)
        return;
    for (const PlaylistItem& item : playlist->items) {
        for (const QUrl& ref : item.refs) {
            if (!ref.isRelative())
                continue;
            const QString path = ref.toString();
            Require(path.contains(u"%5C", Qt::CaseInsensitive) || path.contains(u'\\'),
                    "a relative ref left unresolved was written as a Windows path");
        }
    }
}

void CheckSniff(QByteArrayView bytes, PlaylistSniff whole) {
    Require(whole != PlaylistSniff::NeedMoreBytes, "a complete answer is always decided");
    Require(SniffPlaylist(bytes, true) == whole, "same bytes, same sniff");

    // A fetch stops reading as soon as a beginning is sniffed as media, so no beginning of a
    // playlist may be taken for media. A beginning of the answer, cut where the input says.
    if (bytes.isEmpty())
        return;
    const qsizetype cut = 1 + qsizetype(std::uint8_t(bytes.back())) % bytes.size();
    for (qsizetype length : {qsizetype(1), cut, bytes.size()}) {
        const QByteArrayView head = bytes.first(length);
        const PlaylistSniff early = SniffPlaylist(head, false);
        Require(SniffPlaylist(head, false) == early, "same beginning, same sniff");
        if (early == PlaylistSniff::NotAPlaylist)
            Require(whole != PlaylistSniff::Playlist,
                    "no beginning of a playlist is taken for media");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const PlaylistSniff whole = SniffPlaylist(bytes, true);
    CheckSniff(bytes, whole);
    CheckResolvedAgainstFixedBase(CheckRead(bytes, FixedBase(), whole));

    // The same bytes read against a base the input chooses (its first line, as a server's
    // address could be anything a redirect led to): relative, invalid, odd schemes.
    const qsizetype lineEnd = bytes.indexOf('\n');
    const qsizetype baseLength = lineEnd == -1 ? std::min<qsizetype>(bytes.size(), 256) : lineEnd;
    const QUrl base(QString::fromUtf8(bytes.first(std::min<qsizetype>(baseLength, 256))),
                    QUrl::TolerantMode);
    CheckRead(bytes, base, whole);

    // And with a charset a server could name, chosen by the last byte: what is a playlist
    // does not depend on it, and every promise holds whatever it says.
    static constexpr const char* kCharsets[] = {"gbk",  "ISO-8859-1", "utf-8",   "UTF-16",
                                                "big5", "shift_jis",  "x-bogus", "\"gb2312\""};
    if (!bytes.isEmpty())
        CheckRead(bytes, FixedBase(), whole,
                  kCharsets[std::uint8_t(bytes.back()) % std::size(kCharsets)]);
    return 0;
}
