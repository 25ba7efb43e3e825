// "[Reference]" files, what media servers hand out in place of ASX for some addresses:
//   [Reference]
//   Ref1=http://host/stream?MSWMExt=.asf
//   Ref2=http://host:80/stream
// Every RefN is another way to reach the same stream: one entry, refs in N order.
#include "playback/playlist_formats.h"

#include <QRegularExpression>
#include <algorithm>

namespace tuner::playlist_formats {

namespace {

bool IsSectionHeader(QStringView line) {
    return line.startsWith(u'[') && line.endsWith(u']');
}

// N of a "RefN" key, in any case.
std::optional<qulonglong> RefNumber(QStringView key) {
    if (key.size() < 4 || !key.startsWith(u"ref", Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const qulonglong number = key.sliced(3).toULongLong(&ok);
    if (!ok || !key[3].isDigit())
        return std::nullopt;
    return number;
}

} // namespace

Claim ClaimReference(QStringView head, bool final) {
    const QStringView start = head.trimmed();
    constexpr QStringView header = u"[Reference]";
    if (start.size() < header.size()) {
        // Only a beginning that could still grow into the header is worth waiting for.
        if (!final && header.startsWith(start, Qt::CaseInsensitive))
            return Claim::NeedMore;
        return Claim::NotMine;
    }
    if (!start.startsWith(header, Qt::CaseInsensitive))
        return Claim::NotMine;
    const QStringView after = start.sliced(header.size());
    return after.isEmpty() || after[0] == u'\r' || after[0] == u'\n' || after[0].isSpace()
               ? Claim::Mine
               : Claim::NotMine;
}

ReadResult ReadReference(QStringView text, const QUrl& base) {
    struct NumberedRef {
        qulonglong number;
        QUrl url;
    };
    QList<NumberedRef> numbered;
    qsizetype refRoom = kMaxPlaylistRefChars;
    bool inReference = false;
    // Line endings of any kind: CR LF, LF, or CR alone.
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    for (QStringView line : text.split(lineBreak, Qt::SkipEmptyParts)) {
        line = line.trimmed();
        if (IsSectionHeader(line)) {
            inReference = line.compare(u"[Reference]", Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inReference || equals == -1)
            continue;
        if (const std::optional<qulonglong> number = RefNumber(line.first(equals).trimmed()))
            if (std::optional<QUrl> url = MakeRef(line.sliced(equals + 1), base, refRoom))
                numbered.append({*number, *url});
    }
    if (refRoom < 0)
        return PlaylistError::TooLarge;
    if (numbered.isEmpty())
        return PlaylistError::Empty;
    std::stable_sort(
        numbered.begin(), numbered.end(),
        [](const NumberedRef& a, const NumberedRef& b) { return a.number < b.number; });
    PlaylistItem entry;
    for (const NumberedRef& ref : numbered)
        entry.refs.append(ref.url);
    return Playlist{{}, {entry}};
}

} // namespace tuner::playlist_formats
