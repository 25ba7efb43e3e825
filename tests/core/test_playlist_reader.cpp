// The playlist reader against the shapes radio servers really hand out, one fixture file per
// quirk (tests/fixtures/playlists), checking the exact items, refs and titles or the error.
#include "playback/playlist_reader.h"

#include <QFile>
#include <QTest>

using namespace tuner;

namespace {

const QUrl kBase(QStringLiteral("http://radio.example/lists/station.asx"));

QByteArray Fixture(const QString& name) {
    QFile file(QStringLiteral(PLAYLIST_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// One line per title and item, so that a difference shows where it is.
QStringList Describe(const Playlist& playlist) {
    QStringList lines;
    if (!playlist.title.isEmpty())
        lines << QStringLiteral("title: ") + playlist.title;
    for (const PlaylistItem& item : playlist.items) {
        QStringList refs;
        for (const QUrl& ref : item.refs)
            refs << ref.toString();
        const QString kind = item.kind == PlaylistItem::Kind::Media ? QStringLiteral("media")
                                                                    : QStringLiteral("playlist");
        const QString title =
            item.title.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(item.title);
        lines << kind + title + QStringLiteral(": ") + refs.join(QStringLiteral(" | "));
    }
    return lines;
}

} // namespace

class PlaylistReaderTest : public QObject {
    Q_OBJECT
private slots:
    void readsRealWorldShapes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("items"); // when the bytes are read
        QTest::addColumn<int>("error");         // a PlaylistError, or -1

        auto read = [](const char* tag, const char* fixture, QStringList items) {
            QTest::newRow(tag) << Fixture(QString::fromLatin1(fixture)) << items << -1;
        };
        auto refuse = [](const char* tag, QByteArray bytes, PlaylistError error) {
            QTest::newRow(tag) << bytes << QStringList() << int(error);
        };

        // Upper- and mixed-case tags and attribute names, CR LF, and the elements that carry
        // no ref (moreinfo, banner, abstract, param, author, copyright) passing by.
        read("upper-case tags", "upper_case_tags.asx",
             {"title: Coastal FM", "media [Coastal FM Live]: mms://media.coastal.example/live",
              "media: http://media.coastal.example/live2.asf"});
        // A bare "&" stays as written; "&amp;" and a character reference are decoded.
        read("bare ampersand", "bare_ampersand.asx",
             {"title: Rock & Roll & more",
              "media: http://media.example/live.asf?id=3&user=guest&key=a1 | "
              "http://media.example/x?a=1&b=2&c=3"});
        // Several refs are alternatives of one entry in order; several entries play in order;
        // a ref inside a comment is no ref; a title's line breaks fold.
        read("several refs and entries", "several_refs_and_entries.asx",
             {"media [Morning show]: mms://a.example/morning | http://b.example/morning.asf | "
              "rtsp://c.example/morning",
              "media [News at noon]: mms://a.example/news | mms://backup.example/news"});
        read("UTF-8 byte-order mark and declaration", "utf8_bom.asx",
             {"title: 音乐之声", "media [中国之声]: mms://live.example/voice"});
        read("UTF-16 LE with mark", "utf16le_bom.asx",
             {"title: 音乐之声", "media [中国之声]: mms://live.example/voice"});
        read("UTF-16 BE with mark", "utf16be_bom.asx",
             {"title: 音乐之声", "media [中国之声]: mms://live.example/voice"});
        // Not UTF-8: the encoding the declaration names.
        read("GB2312 declared", "gb2312_title.asx",
             {"media [经典音乐]: mms://live.example/classic"});
        // Entry references in place, a relative one resolved against where the file came from.
        read("entryref", "entryref.asx",
             {"media: mms://live.example/intro", "playlist: http://radio.example/lists/more.asx",
              "playlist: http://other.example/list.asx?id=1&x=2",
              "media: mms://live.example/outro"});
        // No XML declaration, unquoted and single-quoted values, CR alone as line end, a
        // trailing slash that belongs to the address.
        read("unquoted attributes, no declaration", "unquoted_no_declaration.asx",
             {"media: http://media.example/a.asf?x=1&y=2 | mms://media.example/b | "
              "http://media.example:8080/"});
        // Neither </entry> nor </asx>: each new entry closes the last, the end closes all.
        read("unclosed elements", "unclosed_elements.asx",
             {"media [First]: mms://live.example/one", "media [Second]: mms://live.example/two"});
        // A PHP script's answer: its warning printed before the playlist, refs straight under
        // <asx> (each an entry of its own), query strings with bare "&".
        read("server-script answer", "server_script.asx",
             {"title: Live 95.3", "media: http://live.example/live.php?ch=953&fmt=wma&t=1234",
              "media: mms://live.example/953"});
        // RefN in N order whatever the file's order, key case ignored, other sections ignored.
        read("[Reference] file", "reference.txt",
             {"media: http://media.example/live?MSWMExt=.asf | mms://media.example/live | "
              "http://media.example:80/live"});
        // Relative web refs resolve; file-system paths and file: stay as written (the resolver
        // refuses them); <base> sets where an entry's relative refs point.
        read("relative refs and local paths", "relative_and_local.asx",
             {"media: http://radio.example/lists/low.asf | http://cdn.example/s.asf | "
              "/etc/passwd | ../x | c:%5CMusic%5Ca.wma | file:///etc/passwd",
              "media: http://mirror.example/radio/high.asf"});
        // A closing quote missing before the tag's end is forgiven; one missing for good loses
        // only that tag.
        read("missing quotes", "missing_quotes.asx",
             {"media: http://media.example/a.asf", "media: mms://media.example/ok"});
        // Refs no parser makes an address of (found by fuzzing: they came out as invalid
        // addresses) are dropped; an entry left with none is dropped with them.
        read("unparsable refs", "unparsable_refs.asx", {"media: mms://media.example/live"});
        // Cut after a complete ref: what was read plays.
        read("truncated after a ref", "truncated_after_ref.asx", {"media: mms://a.example/one"});

        // Media, and pages that are no playlist: the address is played as it is.
        refuse("ASF header", Fixture(QStringLiteral("asf_header.bin")),
               PlaylistError::NotAPlaylist);
        refuse("HTML page", Fixture(QStringLiteral("html_page.html")), PlaylistError::NotAPlaylist);
        refuse("empty file", Fixture(QStringLiteral("empty_file.asx")),
               PlaylistError::NotAPlaylist);
        refuse("truncated in a tag", Fixture(QStringLiteral("truncated_in_tag.asx")),
               PlaylistError::Unreadable);
        refuse("no refs", Fixture(QStringLiteral("no_refs.asx")), PlaylistError::Empty);
        refuse("only an unparsable ref", "<asx><entry><ref href=\"http://[::1/x\"/></entry></asx>",
               PlaylistError::Empty);
        refuse("[Reference] without refs", "[Reference]\r\nBaseURL=http://x.example/\r\n",
               PlaylistError::Empty);

        const QByteArray entry = "<entry><ref href=\"mms://live.example/x\"/></entry>\n";
        QByteArray large = "<asx version=\"3.0\">\n";
        while (large.size() <= kMaxPlaylistBytes)
            large += entry;
        refuse("too large", large + "</asx>\n", PlaylistError::TooLarge);
        QByteArray justFits = "<asx version=\"3.0\">\n";
        while (justFits.size() + entry.size() + 7 <= kMaxPlaylistBytes)
            justFits += entry;
        justFits += "</asx>\n";
        QCOMPARE_LE(justFits.size(), kMaxPlaylistBytes);
        const QStringList fits(justFits.count(entry),
                               QStringLiteral("media: mms://live.example/x"));
        QTest::newRow("largest accepted") << justFits << fits << -1;

        // Few bytes must not make many. An address longer than any server
        // takes is no ref; short relative refs under a long <base> would together take far
        // more room than the bytes they came from (a 256 KiB file took 2.7 GB).
        QTest::newRow("too long a ref")
            << "<asx><entry><ref href=\"http://media.example/" + QByteArray(kMaxRefLength, 'a') +
                   "\"/><ref href=\"mms://media.example/live\"/></entry></asx>"
            << QStringList{"media: mms://media.example/live"} << -1;
        const QByteArray longBase =
            "http://media.example/" + QByteArray(kMaxRefLength - 64, 'b') + "/";
        QByteArray manyRefs = "<asx><base href=\"" + longBase + "\"/><entry>";
        for (qsizetype room = kMaxPlaylistRefChars; room >= 0; room -= longBase.size())
            manyRefs += "<ref href=a>";
        refuse("refs too long together", manyRefs + "</entry></asx>", PlaylistError::TooLarge);
        // Entities are looked for only as far as the longest one reaches.
        QTest::newRow("longest entity")
            << QByteArray("<asx><title>&#00000065;&#000000065;</title><ref href=x></asx>")
            << QStringList{"title: A&#000000065;", "media: http://radio.example/lists/x"} << -1;
    }
    void readsRealWorldShapes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, items);
        QFETCH(int, error);

        const std::variant<Playlist, PlaylistError> result = ReadPlaylist(bytes, kBase);
        if (const auto* playlist = std::get_if<Playlist>(&result)) {
            QVERIFY2(error < 0, qPrintable(Describe(*playlist).join(u'\n')));
            QCOMPARE(Describe(*playlist), items);
        } else {
            QCOMPARE(int(std::get<PlaylistError>(result)), error);
        }
    }

    // The resolver decides from the first bytes whether to read on: media at once, a
    // playlist as soon as it shows, and only a beginning that could still be one waits.
    void sniffsFromTheFirstBytes_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("sniff");

        const QByteArray asf = Fixture(QStringLiteral("asf_header.bin"));
        QTest::newRow("ASF header, 8 bytes")
            << asf.first(8) << false << int(PlaylistSniff::NotAPlaylist);
        QTest::newRow("MP3 with ID3")
            << QByteArray("ID3\x04\x00\x00", 6) << false << int(PlaylistSniff::NotAPlaylist);
        QTest::newRow("ASX root") << QByteArray("<ASX version=\"3.0\">") << false
                                  << int(PlaylistSniff::Playlist);
        QTest::newRow("BOM and declaration, root not yet in")
            << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n") << false
            << int(PlaylistSniff::NeedMoreBytes);
        QTest::newRow("same, answer ended") << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n")
                                            << true << int(PlaylistSniff::NotAPlaylist);
        QTest::newRow("UTF-16 LE root")
            << QByteArray("\xFF\xFE<\0a\0s\0x\0>\0", 12) << false << int(PlaylistSniff::Playlist);
        // Found by fuzzing: the first byte of UTF-16 BE without a mark was taken for binary.
        QTest::newRow("UTF-16 BE without mark, first byte only")
            << QByteArray("\0", 1) << false << int(PlaylistSniff::NeedMoreBytes);
        QTest::newRow("UTF-16 BE without mark, root")
            << QByteArray("\0<\0a\0s\0x\0>", 10) << false << int(PlaylistSniff::Playlist);
        QTest::newRow("half a [Reference] header")
            << QByteArray("[Refer") << false << int(PlaylistSniff::NeedMoreBytes);
        QTest::newRow("[Reference] header")
            << QByteArray("[Reference]\r\n") << false << int(PlaylistSniff::Playlist);
        QTest::newRow("script warning first")
            << Fixture(QStringLiteral("server_script.asx")).first(200) << false
            << int(PlaylistSniff::Playlist);
        QByteArray page = Fixture(QStringLiteral("html_page.html"));
        QTest::newRow("page, partly in") << page << false << int(PlaylistSniff::NeedMoreBytes);
        page += QByteArray(4096, ' ');
        QTest::newRow("page, beyond what is sniffed")
            << page << false << int(PlaylistSniff::NotAPlaylist);
        QTest::newRow("nothing yet")
            << QByteArray("\r\n") << false << int(PlaylistSniff::NeedMoreBytes);
        QTest::newRow("empty answer") << QByteArray() << true << int(PlaylistSniff::NotAPlaylist);
    }
    void sniffsFromTheFirstBytes() {
        QFETCH(QByteArray, head);
        QFETCH(bool, complete);
        QFETCH(int, sniff);
        QCOMPARE(int(SniffPlaylist(head, complete)), sniff);
    }
};

QTEST_GUILESS_MAIN(PlaylistReaderTest)
#include "test_playlist_reader.moc"
