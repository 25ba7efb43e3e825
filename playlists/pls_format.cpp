// PLS files, what Shoutcast and Icecast directories hand out:
//   [playlist]
//   File1=http://host:8000/stream
//   Title1=Station
//   NumberOfEntries=1
//   Version=2
// Every FileN is an entry of its own (a station, or the same one on another server), played in
// N order, with TitleN as its title.
#include "playlists/playlist_formats.h"

#include <algorithm>

namespace tuner::playlist_formats {

Claim ClaimPls(QStringView head, bool final) {
    return ClaimHeaderLine(head, final, u"[playlist]");
}

ReadResult ReadPls(QStringView text, const QUrl& base) {
    struct NumberedField {
        qulonglong number;
        bool isFile; // else a title
        QStringView value;
    };
    QList<NumberedField> fields;
    // NumberOfEntries is not believed: servers get it wrong (one off, or left at an old count),
    // and the FileN lines are what there is. Version and LengthN say nothing the player needs.
    for (const Field& field : SectionFields(text, u"[playlist]")) {
        if (const std::optional<qulonglong> number = KeyNumber(field.key, u"File"))
            fields.append({*number, true, field.value});
        else if (const std::optional<qulonglong> number = KeyNumber(field.key, u"Title"))
            fields.append({*number, false, field.value});
    }
    std::stable_sort(
        fields.begin(), fields.end(),
        [](const NumberedField& a, const NumberedField& b) { return a.number < b.number; });

    // Every line is looked at (the order is the numbers', not the file's), but refs are made only
    // for the items read.
    Playlist playlist;
    qsizetype refRoom = kMaxPlaylistRefChars;
    for (qsizetype first = 0; first < fields.size() && !playlist.cut;) {
        // The fields of one N; the first File and the first Title count.
        qsizetype end = first;
        std::optional<QUrl> ref;
        bool refSeen = false;
        QString title;
        for (; end < fields.size() && fields[end].number == fields[first].number; ++end) {
            if (fields[end].isFile && !refSeen) {
                refSeen = true;
                ref = MakeRef(fields[end].value, base, refRoom);
            } else if (!fields[end].isFile && title.isEmpty()) {
                title = fields[end].value.toString();
            }
        }
        if (ref)
            AddItem(playlist, PlaylistItem{PlaylistItem::Kind::Media, {*ref}, title});
        first = end;
    }
    return Finished(std::move(playlist), refRoom);
}

} // namespace tuner::playlist_formats
