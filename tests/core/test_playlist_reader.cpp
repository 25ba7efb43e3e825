// The playlist reader against the shapes radio servers really hand out, one fixture file per
// quirk (tests/fixtures/playlists), checking the exact items, refs and titles or the error.
#include "playlists/playlist_reader.h"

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

// One line per title and item, so that a difference shows where it is; "…" where the reading
// stopped, after an item's last ref read or after the playlist's last item.
QStringList Describe(const Playlist& playlist) {
    QStringList lines;
    if (!playlist.title.isEmpty())
        lines << QStringLiteral("title: ") + playlist.title;
    for (const PlaylistItem& item : playlist.items) {
        QStringList refs;
        for (const QUrl& ref : item.refs)
            refs << ref.toString();
        if (item.cut)
            refs << QStringLiteral("…");
        const QString kind = item.kind == PlaylistItem::Kind::Media ? QStringLiteral("media")
                                                                    : QStringLiteral("playlist");
        const QString title =
            item.title.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(item.title);
        lines << kind + title + QStringLiteral(": ") + refs.join(QStringLiteral(" | "));
    }
    if (playlist.cut)
        lines << QStringLiteral("…");
    return lines;
}

// `count` lines, each `line`, then `tail`.
QStringList Repeated(qsizetype count, const QString& line, const QStringList& tail = {}) {
    return QStringList(count, line) + tail;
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
        // Refs without a scheme resolve against the playlist's address as a web client resolves
        // them (`/x` from the host's root, `../x` up from the playlist's folder); Windows paths
        // and file: stay as written (the resolver refuses them); <base> sets where an entry's
        // relative refs point.
        read("relative refs and local paths", "relative_and_local.asx",
             {"media: http://radio.example/lists/low.asf | http://cdn.example/s.asf | "
              "http://radio.example/etc/passwd | http://radio.example/x | c:%5CMusic%5Ca.wma | "
              "c:/Music/b.wma | %5C%5Chost%5Cshare%5Cc.wma | file:///etc/passwd",
              "media: http://mirror.example/radio/high.asf"});
        // Extended M3U: #EXTINF titles (a comma inside the title kept), CR LF, comments, a
        // relative line resolved, and lines the resolver refuses kept as written (an srt://
        // that made the engine bind a port when the engine read such files itself).
        read("extended M3U", "extended.m3u",
             {"title: Night Shift", "media [Jazz FM, the late show]: http://jazz.example:8000/live",
              "media [Relative]: http://radio.example/streams/second.mp3",
              "media [Bound to a port]: srt://127.0.0.1:19351?mode=listener",
              "media: c:%5CMusic%5Clocal.mp3"});
        // No header: lines that are addresses, blank lines between.
        read("plain M3U", "plain.m3u",
             {"media: http://a.example/one.mp3", "media: mms://b.example/two",
              "media: http://radio.example/three.aac"});
        // A Shoutcast directory's PLS: FileN in N order whatever the file's order, TitleN as the
        // title, NumberOfEntries (wrong here) not believed.
        read("PLS", "shoutcast.pls",
             {"media [(#1 - 80/100) Main]: http://main.example:8000/",
              "media [(#2 - 12/100) Backup]: http://backup.example:8000/;",
              "media: file:///etc/passwd"});
        // Latin-1 without a declaration: neither UTF-8 nor GB18030 (é then a space), so
        // windows-1252 for all of it, and the é before a letter keeps that letter.
        read("Latin-1, undeclared", "latin1_title.asx",
             {"title: Café Radio", "media [Musée des ondes]: mms://live.example/cafe"});
        // GBK's own characters (81 40, 82 C7) under a gb2312 declaration.
        read("GBK bytes declared as gb2312", "gbk_declared.asx",
             {"media [丂偳 FM]: mms://live.example/gbk"});
        // A script's stray NUL after the playlist is no sign of media.
        read("trailing NUL", "trailing_nul.asx", {"media: mms://live.example/nul"});
        // A closing quote missing before the tag's end is forgiven; one missing for good loses
        // only that tag.
        read("missing quotes", "missing_quotes.asx",
             {"media: http://media.example/a.asf", "media: mms://media.example/ok"});
        // Refs no parser makes an address of (found by fuzzing: they came out as invalid
        // addresses) are dropped; an entry left with none is dropped with them.
        read("unparsable refs", "unparsable_refs.asx", {"media: mms://media.example/live"});
        // Cut after a complete ref: what was read plays.
        read("truncated after a ref", "truncated_after_ref.asx", {"media: mms://a.example/one"});
        // The answer ended in the middle of a character: the text is judged without it, so the
        // titles are read in the encoding they are in, not in the one the cut bytes would fit.
        read("UTF-8 cut in a character", "utf8_cut_in_character.asx",
             {"title: 中国之声", "media [音乐之声]: mms://live.example/voice"});
        read("GBK cut in a character", "gbk_cut_in_character.asx",
             {"title: 华夏之声", "media [城市音乐台]: mms://live.example/city"});
        // Windows' GBK writes the euro sign as the single byte 0x80, which GB18030 lacks; as the
        // second byte of a character (81 80) it stays that character's.
        read("GBK euro sign", "gbk_euro_declared.asx",
             {"title: € 财经频道", "media [亐 €1]: mms://live.example/money"});

        // Media, and pages that are no playlist: the address is played as it is.
        refuse("ASF header", Fixture(QStringLiteral("asf_header.bin")),
               PlaylistError::NotAPlaylist);
        refuse("HTML page", Fixture(QStringLiteral("html_page.html")), PlaylistError::NotAPlaylist);
        refuse("empty file", Fixture(QStringLiteral("empty_file.asx")),
               PlaylistError::NotAPlaylist);
        // HLS is one stream in segments: the engine's, as media.
        refuse("HLS", Fixture(QStringLiteral("hls.m3u8")), PlaylistError::NotAPlaylist);
        refuse("text that is no address list", "Hello, world.\nhttp://a.example/\n",
               PlaylistError::NotAPlaylist);
        refuse("M3U header alone", "#EXTM3U\n#EXTINF:-1,Nothing\n", PlaylistError::Empty);
        refuse("[playlist] without files", "[playlist]\nNumberOfEntries=3\n", PlaylistError::Empty);
        refuse("many control bytes", QByteArray("<asx><ref href=x></asx>") + QByteArray(8, '\x01'),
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
        const QString liveX = QStringLiteral("media: mms://live.example/x");
        QTest::newRow("largest accepted")
            << justFits << Repeated(kMaxPlaylistItems, liveX, {"…"}) << -1;

        // A click tries no more than kMaxPlaylistItems items of a playlist and kMaxItemRefs refs
        // of an item: the reading stops there and says so, whatever the format.
        const QString oneLetter = QStringLiteral("media: http://radio.example/lists/a");
        QByteArray letters = "#EXTM3U\n";
        while (letters.size() < kMaxPlaylistBytes)
            letters += "a\n";
        QTest::newRow("M3U of one-letter lines")
            << letters << Repeated(kMaxPlaylistItems, oneLetter, {"…"}) << -1;
        QByteArray sixteen = "#EXTM3U\n";
        for (int n = 0; n < kMaxPlaylistItems; ++n)
            sixteen += "a\n";
        QTest::newRow("M3U of as many lines as are tried")
            << sixteen << Repeated(kMaxPlaylistItems, oneLetter) << -1;
        QByteArray bareRefs = "<asx version=\"3.0\">";
        while (bareRefs.size() < kMaxPlaylistBytes - 64)
            bareRefs += "<ref href=\"a\"/>";
        QTest::newRow("ASX of bare one-letter refs")
            << bareRefs + "</asx>" << Repeated(kMaxPlaylistItems, oneLetter, {"…"}) << -1;
        // In the numbers' order, whatever the file's: the lowest numbers are read.
        QByteArray pls = "[playlist]\n";
        for (int n = 2 * kMaxPlaylistItems; n >= 1; --n)
            pls += "File" + QByteArray::number(n) + "=http://a.example/" + QByteArray::number(n) +
                   "\n";
        QStringList firstFiles;
        for (int n = 1; n <= kMaxPlaylistItems; ++n)
            firstFiles << QStringLiteral("media: http://a.example/%1").arg(n);
        QTest::newRow("PLS of more files than are tried")
            << pls << firstFiles + QStringList{"…"} << -1;
        QByteArray reference = "[Reference]\r\n";
        QStringList firstRefs;
        for (int n = 3 * kMaxItemRefs; n >= 1; --n)
            reference += "Ref" + QByteArray::number(n) + "=http://a.example/" +
                         QByteArray::number(n) + "\r\n";
        for (int n = 1; n <= kMaxItemRefs; ++n)
            firstRefs << QStringLiteral("http://a.example/%1").arg(n);
        QTest::newRow("[Reference] of more refs than are tried")
            << reference << QStringList{"media: " + firstRefs.join(" | ") + " | …"} << -1;
        QByteArray manyAlternatives = "<asx><entry>";
        for (int n = 1; n <= 3 * kMaxItemRefs; ++n)
            manyAlternatives += "<ref href=\"http://a.example/" + QByteArray::number(n) + "\"/>";
        QTest::newRow("ASX entry of more refs than are tried")
            << manyAlternatives + "</entry><entry><ref href=\"mms://b.example/\"/></entry></asx>"
            << QStringList{"media: " + firstRefs.join(" | ") + " | …", "media: mms://b.example/"}
            << -1;
        // Only what would have been one more item counts: an entry without a ref, or with only
        // an unparsable one, is none.
        QByteArray fullThenEmpty = "<asx>";
        for (int n = 0; n < kMaxPlaylistItems; ++n)
            fullThenEmpty += "<entry><ref href=\"mms://live.example/x\"/></entry>";
        QTest::newRow("as many entries as are tried, then none that plays")
            << fullThenEmpty +
                   "<entry><title>Off air</title></entry><entry><ref href=\"http://[::1/x\"/>"
                   "</entry></asx>"
            << Repeated(kMaxPlaylistItems, liveX) << -1;
        QTest::newRow("as many entries as are tried, then an entryref")
            << fullThenEmpty + "<entryref href=\"http://more.example/list.asx\"/></asx>"
            << Repeated(kMaxPlaylistItems, liveX, {"…"}) << -1;

        // Few bytes must not make many. An address longer than any server
        // takes is no ref; short relative refs under a long <base> would together take far
        // more room than the bytes they came from (a 256 KiB file took 2.7 GB).
        QTest::newRow("too long a ref")
            << "<asx><entry><ref href=\"http://media.example/" + QByteArray(kMaxRefLength, 'a') +
                   "\"/><ref href=\"mms://media.example/live\"/></entry></asx>"
            << QStringList{"media: mms://media.example/live"} << -1;
        // Refs are read for few items only, but every <base> is resolved too.
        const QByteArray longBase =
            "http://media.example/" + QByteArray(kMaxRefLength - 64, 'b') + "/";
        QByteArray manyBases = "<asx><base href=\"" + longBase + "\"/>";
        for (qsizetype room = kMaxPlaylistRefChars; room >= 0; room -= longBase.size())
            manyBases += "<base href=\"x/\"/>";
        refuse("<base> addresses too long together",
               manyBases + "<entry><ref href=a></entry></asx>", PlaylistError::TooLarge);
        // The shapes that once took seconds or minutes (bench/bench_playlists.cpp times them):
        // still read, and read right.
        QByteArray emptyValues = "<asx><entry><ref";
        while (emptyValues.size() < kMaxPlaylistBytes - 64)
            emptyValues += " a=\"\"";
        QTest::newRow("one tag full of empty values")
            << emptyValues + " href=\"mms://live.example/x\"/></entry></asx>"
            << QStringList{"media: mms://live.example/x"} << -1;
        QByteArray lessThanValues = "<asx><entry><ref href=\"mms://live.example/y\"/>";
        while (lessThanValues.size() < kMaxPlaylistBytes - 64)
            lessThanValues += "<a x=<a ";
        QTest::newRow("unclosed quote after values holding <")
            << lessThanValues + " z=\"\n</entry></asx>"
            << QStringList{"media: mms://live.example/y"} << -1;
        QByteArray unclosed = "<asx><entry><ref href=\"mms://live.example/z\"/><ref";
        while (unclosed.size() < kMaxPlaylistBytes - 64)
            unclosed += " b=\"";
        QTest::newRow("a line of unclosed quotes")
            << unclosed + "\n</entry></asx>" << QStringList{"media: mms://live.example/z"} << -1;
        const QString longTitle = QString(300, u'长');
        QTest::newRow("title cut to its longest")
            << ("<asx><title>" + longTitle + "</title><ref href=x></asx>").toUtf8()
            << QStringList{"title: " + QString(kMaxTitleLength - 1, u'长') + u'…',
                           "media: http://radio.example/lists/x"}
            << -1;
        QTest::newRow("title of the longest length kept")
            << ("#EXTM3U\n#EXTINF:-1," + QString(kMaxTitleLength, u'x') + "\nhttp://a.example/\n")
                   .toUtf8()
            << QStringList{"media [" + QString(kMaxTitleLength, u'x') + "]: http://a.example/"}
            << -1;
        // Found by fuzzing: a <base> naming no host (`http:`, a file: folder) left the refs
        // after it unresolved; it is ignored, and they resolve against the playlist's address.
        QTest::newRow("<base> without a host")
            << QByteArray("<asx><base href=\"http:\"/><base href=\"file:///x/\"/>"
                          "<ref href=\"a.asf\"/></asx>")
            << QStringList{"media: http://radio.example/lists/a.asf"} << -1;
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

    // Which encoding the text is read in: a mark, the server's charset, valid UTF-8, the file's
    // declaration, GB18030, windows-1252, in that order; a named one only if the bytes fit it.
    void decodesTextAsTheServerSaid_data() {
        QTest::addColumn<QByteArray>("title");    // bytes between <title> and </title>
        QTest::addColumn<QByteArray>("declared"); // in the XML declaration, or none
        QTest::addColumn<QByteArray>("charset");  // from HTTP, or none
        QTest::addColumn<QString>("read");

        const QByteArray gbk("\x81\x40\x82\xC7");
        const QByteArray cafes("Caf\xE9s"); // valid GB18030 as well as Latin-1
        QTest::newRow("GBK bytes, gbk declared")
            << gbk << QByteArray("gbk") << QByteArray() << "丂偳";
        QTest::newRow("GBK bytes, gbk from HTTP")
            << gbk << QByteArray() << QByteArray("GBK") << "丂偳";
        QTest::newRow("HTTP over the declaration")
            << cafes << QByteArray("gb2312") << QByteArray("iso-8859-1") << "Cafés";
        QTest::newRow("Latin-1 from HTTP")
            << cafes << QByteArray() << QByteArray("ISO-8859-1") << "Cafés";
        QTest::newRow("undeclared, GB18030 fits")
            << cafes << QByteArray() << QByteArray() << QString::fromUtf8("Caf\xE9\x96\x9F");
        QTest::newRow("HTTP charset the bytes break")
            << gbk << QByteArray() << QByteArray("utf-8") << "丂偳";
        QTest::newRow("unknown HTTP charset")
            << gbk << QByteArray() << QByteArray("x-nonsense") << "丂偳";
        QTest::newRow("UTF-16 label on 8-bit bytes")
            << cafes << QByteArray("utf-16") << QByteArray("UTF-16")
            << QString::fromUtf8("Caf\xE9\x96\x9F");
        QTest::newRow("valid UTF-8 over a declaration")
            << QByteArray("Caf\xC3\xA9") << QByteArray("gb2312") << QByteArray() << "Café";
        QTest::newRow("windows-1252's own letters")
            << QByteArray("\x93Hi\x94 \x80") << QByteArray() << QByteArray() << "“Hi” €";
        // Windows' GBK (code page 936) has the euro sign as 0x80, GB18030 only as A2 E3.
        const QByteArray euro("\x80 \xB2\xC6\xBE\xAD");
        QTest::newRow("GBK euro, gbk from HTTP")
            << euro << QByteArray() << QByteArray("gbk") << "€ 财经";
        QTest::newRow("GBK euro, gb2312 declared")
            << euro << QByteArray("gb2312") << QByteArray() << "€ 财经";
        QTest::newRow("GB18030's own euro, gb18030 from HTTP")
            << QByteArray("\xA2\xE3 \xB2\xC6") << QByteArray() << QByteArray("gb18030") << "€ 财";
        QTest::newRow("0x80 as a second byte, gbk from HTTP")
            << QByteArray("\x81\x80\x80") << QByteArray() << QByteArray("gbk") << "亐€";
    }
    void decodesTextAsTheServerSaid() {
        QFETCH(QByteArray, title);
        QFETCH(QByteArray, declared);
        QFETCH(QByteArray, charset);
        QFETCH(QString, read);

        QByteArray bytes;
        if (!declared.isEmpty())
            bytes += "<?xml version=\"1.0\" encoding=\"" + declared + "\"?>\n";
        bytes += "<asx><title>" + title + "</title><ref href=\"mms://a.example/\"/></asx>";
        const auto result = ReadPlaylist(bytes, kBase, charset);
        QVERIFY(std::holds_alternative<Playlist>(result));
        QCOMPARE(std::get<Playlist>(result).title, read);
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
        QTest::newRow("playlist with a trailing NUL")
            << Fixture(QStringLiteral("trailing_nul.asx")) << true << int(PlaylistSniff::Playlist);
        QTest::newRow("ASX root, then control bytes")
            << QByteArray("<asx>\x01\x02\x03\x04\x05\x06\x07\x08") << false
            << int(PlaylistSniff::NotAPlaylist);
        QTest::newRow("Ogg") << QByteArray("OggS\0\x02", 6) << false
                             << int(PlaylistSniff::NotAPlaylist);
        QTest::newRow("MPEG audio frame")
            << QByteArray("\xFF\xFB\x90\x64") << false << int(PlaylistSniff::NotAPlaylist);
        QTest::newRow("half an M3U header")
            << QByteArray("#EXTM") << false << int(PlaylistSniff::NeedMoreBytes);
        QTest::newRow("M3U header, no address yet")
            << QByteArray("#EXTM3U\n#EXTINF:-1,A\n") << false << int(PlaylistSniff::NeedMoreBytes);
        QTest::newRow("M3U address") << QByteArray("#EXTM3U\n#EXTINF:-1,A\nhttp://a.example/\n")
                                     << false << int(PlaylistSniff::Playlist);
        QTest::newRow("HLS tag") << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\n") << true
                                 << int(PlaylistSniff::NotAPlaylist);
        QTest::newRow("plain M3U, first line not ended")
            << QByteArray("http://a.example/") << false << int(PlaylistSniff::NeedMoreBytes);
        QTest::newRow("plain M3U line")
            << QByteArray("http://a.example/\n") << false << int(PlaylistSniff::Playlist);
        QTest::newRow("[playlist] header")
            << QByteArray("[playlist]\r\n") << false << int(PlaylistSniff::Playlist);
        QTest::newRow("half a [playlist] header")
            << QByteArray("[play") << false << int(PlaylistSniff::NeedMoreBytes);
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
