// Station text: whatever a station sends as a title comes out as one line of plain text, cut
// to one length, with no control characters; and a log line of it can neither forge another
// line nor reach a terminal as an escape sequence.
#include "station_text/station_text.h"

#include <QElapsedTimer>
#include <QTest>
#include <string_view>

using namespace tuner;
using namespace std::literals;

namespace {

const QString kEllipsis(QChar(0x2026));

} // namespace

class StationTextTest : public QObject {
    Q_OBJECT

private slots:
    void textComesOutAsOnePlainLine_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("shown");
        const struct {
            const char* name;
            std::u16string_view sent;
            const char16_t* shown;
        } rows[] = {
            {"plain", u"Rock FM"sv, u"Rock FM"},
            {"markup stays text", u"<img src=\"/tmp/x\">Rock <b>FM</b>",
             u"<img src=\"/tmp/x\">Rock <b>FM</b>"},
            {"lines folded", u"  Song\r\nby\tBand \n"sv, u"Song by Band"},
            {"terminal escapes gone", u"\x1b]0;owned\x07Title\x1b[2J"sv, u"]0;ownedTitle[2J"},
            {"C1 controls gone", u"A\u0084B\u009bC"sv, u"ABC"},
            {"next line folds", u"A\u0085B"sv, u"A B"},
            {"NUL gone", u"A\0B"sv, u"AB"},
            {"line separators fold", u"A\u2028B\u2029C"sv, u"A B C"},
            {"direction overrides gone", u"\u202Egnp.exe\u202C \u2066x\u2069"sv, u"gnp.exe x"},
            {"CJK kept", u"香港电台第二台"sv, u"香港电台第二台"},
            {"a pair kept", u"A\U0001F3B5B"sv, u"A\U0001F3B5B"},
            {"half a pair gone",
             u"A\xD83C"
             u"B",
             u"AB"},
            {"only controls", u"\x01\x02\x03"sv, u""},
        };
        for (const auto& row : rows)
            QTest::newRow(row.name)
                << QString::fromUtf16(row.sent.data(), qsizetype(row.sent.size()))
                << QString::fromUtf16(row.shown);
    }
    void textComesOutAsOnePlainLine() {
        QFETCH(QString, sent);
        QFETCH(QString, shown);
        QCOMPARE(StationText(sent), shown);
        // Half a pair has no UTF-8 form.
        if (QString::fromUtf8(sent.toUtf8()) == sent)
            QCOMPARE(StationTextFromUtf8(sent.toUtf8()), shown);
    }

    void longTextIsCutToOneLength_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("shown");
        const QString room(kMaxStationTextLength, u'x');
        QTest::newRow("exactly the room") << room << room;
        QTest::newRow("one more") << room + u'y'
                                  << QString(kMaxStationTextLength - 1, u'x') + kEllipsis;
        QTest::newRow("a megabyte")
            << QString(1 << 20, u'长') << QString(kMaxStationTextLength - 1, u'长') + kEllipsis;
        // The cut never splits a pair, nor leaves a space before the ellipsis.
        QTest::newRow("pairs at the cut") << QString(kMaxStationTextLength - 2, u'x') +
                                                 QString::fromUtf16(u"\U0001F3B5\U0001F3B5")
                                          << QString(kMaxStationTextLength - 2, u'x') + kEllipsis;
        QTest::newRow("space at the cut")
            << QString(kMaxStationTextLength - 2, u'x') + QStringLiteral(" yy")
            << QString(kMaxStationTextLength - 2, u'x') + kEllipsis;
        // A megabyte of white space and controls before the title: only a bounded part of the
        // text is looked at, and the cut says there was more.
        QTest::newRow("a megabyte of controls first")
            << QString(1 << 20, QChar(0x01)) + QStringLiteral("Title") << kEllipsis;
    }
    void longTextIsCutToOneLength() {
        QFETCH(QString, sent);
        QFETCH(QString, shown);
        QCOMPARE(StationText(sent), shown);
        QCOMPARE(StationTextFromUtf8(sent.toUtf8()), shown);
    }

    // UTF-8 cut off in the middle of a character at the end of what is looked at shows no
    // replacement mark; invalid bytes inside do (they are the station's own).
    void utf8CutInACharacter() {
        const QByteArray title = QString(4 * kMaxStationTextLength, u'长').toUtf8();
        QVERIFY(!StationTextFromUtf8(title.first(title.size() - 1)).contains(QChar(0xfffd)));
        QCOMPARE(StationTextFromUtf8(QByteArray("A\xff"
                                                "B")),
                 QString::fromUtf16(u"A\uFFFDB"));
    }

    // Work in proportion to the room, not to the text: a title of 64 MiB takes no longer than
    // one of a few kilobytes would (bounded loosely: a frozen window is the fault).
    void aHugeTitleCostsNothing() {
        const QByteArray huge(64 << 20, 'x');
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 100; ++i)
            QCOMPARE(StationTextFromUtf8(huge).size(), kMaxStationTextLength);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void logLinesCarryNoControls_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain address")
            << QStringLiteral("http://a.example/x.asx") << QStringLiteral("http://a.example/x.asx");
        QTest::newRow("a forged line") << QStringLiteral("x\nfetching http://evil/")
                                       << QStringLiteral("x\\x0afetching http://evil/");
        QTest::newRow("terminal title")
            << QString::fromUtf16(u"\x1b]0;owned\x07") << QStringLiteral("\\x1b]0;owned\\x07");
        QTest::newRow("clear screen")
            << QString::fromUtf16(u"\x1b[2J") << QStringLiteral("\\x1b[2J");
        QTest::newRow("C1 CSI") << QString::fromUtf16(u"\u009b2J") << QStringLiteral("\\u009b2J");
        QTest::newRow("a backslash stays readable")
            << QStringLiteral("a\\x0a") << QStringLiteral("a\\\\x0a");
        QTest::newRow("CJK kept") << QStringLiteral("广播") << QStringLiteral("广播");
    }
    void logLinesCarryNoControls() {
        QFETCH(QString, sent);
        QFETCH(QString, logged);
        QCOMPARE(LogSafe(sent), logged);
    }
    void logLinesAreCut() {
        const QString safe = LogSafe(QString(100000, u'a'));
        QVERIFY(safe.size() < 600);
        QVERIFY(safe.endsWith(kEllipsis));
    }
};

QTEST_GUILESS_MAIN(StationTextTest)
#include "test_station_text.moc"
