// "[Reference]" files, what media servers hand out in place of ASX for some addresses:
//   [Reference]
//   Ref1=http://host/stream?MSWMExt=.asf
//   Ref2=http://host:80/stream
// Every RefN is another way to reach the same stream: one entry, refs in N order.
#include "playback/playlist_formats.h"

#include <algorithm>

namespace tuner::playlist_formats {

// Expects a line without blanks around it: with a space after the bracket it is no header.
bool IsSectionHeader(QStringView line) {
    return line.startsWith(u'[') && line.endsWith(u']');
}

// With the prefix "Ref", "ref12" gives 12, while "Ref", "RefX" and a number too large for 64 bits
// give nothing. The digit test also keeps out "Ref 1" and "Ref+1", which toULongLong() alone would
// accept.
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

// While more bytes may come, blank text or "[Ref" gives NeedMore; once `final` is set, both give
// NotMine. "[Reference]x" is refused, since the header must be followed by white space or nothing.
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

Claim ClaimReference(QStringView head, bool final) {
    return ClaimHeaderLine(head, final, u"[Reference]");
}

ReadResult ReadReference(QStringView text, const QUrl& base) {
    struct NumberedRef {
        qulonglong number;
        QUrl url;
    };
    QList<NumberedRef> numbered;
    // One allowance shared by all refs of the file: MakeRef draws each one's length from it.
    qsizetype refRoom = kMaxPlaylistRefChars;
    bool inReference = false;
    for (QStringView line : TextLines(text)) {
        if (IsSectionHeader(line)) {
            inReference = line.compare(u"[Reference]", Qt::CaseInsensitive) == 0;
            continue;
        }
        // The first equals sign splits the line, so those inside the address, as in
        // "?MSWMExt=.asf", stay part of it.
        const qsizetype equals = line.indexOf(u'=');
        if (!inReference || equals == -1)
            continue;
        if (const std::optional<qulonglong> number =
                KeyNumber(line.first(equals).trimmed(), u"Ref"))
            if (std::optional<QUrl> url = MakeRef(line.sliced(equals + 1), base, refRoom))
                numbered.append({*number, *url});
    }
    // Tested before emptiness, so that refs dropped for lack of room are reported as TooLarge and
    // not as Empty.
    if (refRoom < 0)
        return PlaylistError::TooLarge;
    if (numbered.isEmpty())
        return PlaylistError::Empty;
    // Sorted as numbers, so Ref10 follows Ref2; the stable sort keeps refs with the same number in
    // file order.
    std::stable_sort(
        numbered.begin(), numbered.end(),
        [](const NumberedRef& a, const NumberedRef& b) { return a.number < b.number; });
    PlaylistItem entry;
    for (const NumberedRef& ref : numbered)
        entry.refs.append(ref.url);
    return Playlist{{}, {entry}};
}

} // namespace tuner::playlist_formats
