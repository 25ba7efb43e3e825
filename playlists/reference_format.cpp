// "[Reference]" files, what media servers hand out in place of ASX for some addresses:
//   [Reference]
//   Ref1=http://host/stream?MSWMExt=.asf
//   Ref2=http://host:80/stream
// Every RefN is another way to reach the same stream: one entry, refs in N order.
#include "playlists/playlist_formats.h"

#include <algorithm>

namespace tuner::playlist_formats {

Claim ClaimReference(QStringView head, bool final) {
    return ClaimHeaderLine(head, final, u"[Reference]");
}

ReadResult ReadReference(QStringView text, const QUrl& base) {
    struct NumberedRef {
        qulonglong number;
        QStringView value;
    };
    QList<NumberedRef> numbered;
    for (const Field& field : SectionFields(text, u"[Reference]"))
        if (const std::optional<qulonglong> number = KeyNumber(field.key, u"Ref"))
            numbered.append({*number, field.value});
    std::stable_sort(
        numbered.begin(), numbered.end(),
        [](const NumberedRef& a, const NumberedRef& b) { return a.number < b.number; });
    // Every line is looked at (the order is the numbers', not the file's), but only the refs
    // that are tried are made.
    PlaylistItem entry;
    qsizetype refRoom = kMaxPlaylistRefChars;
    for (const NumberedRef& ref : numbered)
        if (std::optional<QUrl> url = MakeRef(ref.value, base, refRoom))
            if (!AddRef(entry, *url))
                break;
    Playlist playlist;
    if (!entry.refs.isEmpty())
        playlist.items.append(entry);
    return Finished(std::move(playlist), refRoom);
}

} // namespace tuner::playlist_formats
