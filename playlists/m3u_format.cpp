// M3U playlists, plain (one address a line) or extended:
//   #EXTM3U
//   #EXTINF:-1,Station
//   http://host:8000/stream
// Every address line is an entry of its own with one ref, titled by the #EXTINF before it.
//
// An HLS playlist is M3U too ("#EXT-X-" tags), but not this kind: it is one stream cut into
// segments, not a list of stations. It is not read here, so it goes to the engine as media,
// and the engine does not read HLS either (no station sends it, and a master playlist could
// have it fetch as many variants as it names): such a station ends "Format not supported".
#include "playlists/playlist_formats.h"

#include <algorithm>

namespace tuner::playlist_formats {

namespace {

constexpr QStringView kHeader = u"#EXTM3U";

bool IsHlsTag(QStringView line) {
    return line.startsWith(u"#EXT-X-", Qt::CaseInsensitive);
}

// `scheme://` and something after it: what a plain M3U's lines are.
bool HasScheme(QStringView line) {
    const qsizetype colon = line.indexOf(u"://");
    if (colon <= 0 || colon + 3 == line.size() || !line[0].isLetter())
        return false;
    return std::all_of(line.begin(), line.begin() + colon, [](QChar c) {
        return c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.';
    });
}

// One token that could be an address, absolute or relative: no white space, no markup.
bool LooksLikeAddress(QStringView line) {
    return std::none_of(line.begin(), line.end(),
                        [](QChar c) { return c.isSpace() || c == u'<' || c == u'>' || c == u'"'; });
}

} // namespace

// A line is judged once it has ended (or the probe sees all it will): a beginning never claims
// less than the whole answer would, which the fetch relies on to stop early for media.
Claim ClaimM3u(QStringView head, bool final) {
    qsizetype from = 0;
    while (from < head.size() && head[from].isSpace())
        ++from;
    const QStringView rest = head.sliced(from);
    if (rest.isEmpty())
        return final ? Claim::NotMine : Claim::NeedMore;
    // Markup and INI-like files are the other formats'.
    if (rest[0] == u'<' || rest[0] == u'[')
        return Claim::NotMine;
    if (!final && rest.size() <= kHeader.size() && kHeader.startsWith(rest, Qt::CaseInsensitive))
        return Claim::NeedMore;
    const bool extended = rest.startsWith(kHeader, Qt::CaseInsensitive) &&
                          (rest.size() == kHeader.size() || rest[kHeader.size()].isSpace());

    bool sawAbsolute = false;
    qsizetype start = 0;
    for (qsizetype at = 0; at < rest.size() || (final && start < rest.size()); ++at) {
        if (at < rest.size() && rest[at] != u'\n' && rest[at] != u'\r')
            continue;
        const QStringView line = rest.sliced(start, at - start).trimmed();
        start = at + 1;
        if (line.isEmpty())
            continue;
        if (IsHlsTag(line))
            return Claim::NotMine;
        if (line.startsWith(u'#'))
            continue;
        // HLS's tags come before its first segment, so the first address decides.
        if (extended)
            return Claim::Mine;
        if (!LooksLikeAddress(line))
            return Claim::NotMine;
        sawAbsolute = sawAbsolute || HasScheme(line);
    }
    if (extended)
        return final ? Claim::Mine : Claim::NeedMore;
    if (sawAbsolute)
        return Claim::Mine;
    return final ? Claim::NotMine : Claim::NeedMore;
}

ReadResult ReadM3u(QStringView text, const QUrl& base) {
    Playlist playlist;
    QString title; // of the next address
    qsizetype refRoom = kMaxPlaylistRefChars;
    TextLines lines(text);
    while (const std::optional<QStringView> next = lines.next()) {
        const QStringView line = *next;
        if (line.startsWith(u"#EXTINF:", Qt::CaseInsensitive)) {
            // "#EXTINF:<seconds> <attributes>,<title>": the title is all after the first comma.
            const qsizetype comma = line.indexOf(u',');
            title = comma == -1 ? QString() : line.sliced(comma + 1).trimmed().toString();
            continue;
        }
        if (line.startsWith(u"#PLAYLIST:", Qt::CaseInsensitive)) {
            if (playlist.title.isEmpty())
                playlist.title = line.sliced(10).trimmed().toString();
            continue;
        }
        if (line.startsWith(u'#'))
            continue;
        if (std::optional<QUrl> ref = MakeRef(line, base, refRoom))
            if (!AddItem(playlist, PlaylistItem{PlaylistItem::Kind::Media, {*ref}, title}))
                break;
        title.clear();
    }
    return Finished(std::move(playlist), refRoom);
}

} // namespace tuner::playlist_formats
