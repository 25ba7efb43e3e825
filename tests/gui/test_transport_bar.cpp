// The player's status line with titles a station chose: whatever a title looks like, the line,
// its tool-tip and its accessible name show it as the text it is, and nothing it names is
// ever loaded.
#include "player_widget/transport_bar.h"
#include "station_text/station_text.h"
#include "tests/support/fault_watch.h"

#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

using namespace tuner;
using namespace tuner::testing;

namespace {

// What a label in Qt::AutoText (as a tool-tip is) shows of `text`.
QString shownAsLabelShowsIt(const QString& text) {
    QTextDocument document;
    if (Qt::mightBeRichText(text))
        document.setHtml(text);
    else
        document.setPlainText(text);
    return document.toPlainText();
}

// Enough letters after a title that the status line cuts it, so its tool-tip holds all of it.
QString longTail() {
    return QStringLiteral(" ") + QString(300, u'x');
}

} // namespace

class TransportBarTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_bait; // a picture a title names by its path

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_bait = m_dir.filePath(QStringLiteral("bait.png"));
        QFile bait(m_bait);
        QVERIFY(bait.open(QIODevice::WriteOnly));
        // A real picture, so a renderer that follows the name has something to read.
        QImage(16, 16, QImage::Format_RGB32).save(&bait, "PNG");
    }

    void aTitleIsShownAsTheTextItIs_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("cut"); // the line is too narrow for it: the tool-tip has it all
        const QString picture = QStringLiteral("<img src=\"%1\">").arg(m_bait);
        QTest::newRow("a picture named by a local path, cut") << picture + longTail() << true;
        QTest::newRow("a picture named by a file address, cut")
            << QStringLiteral("<img src=\"file://%1\">").arg(m_bait) + longTail() << true;
        QTest::newRow("bold, cut") << QStringLiteral("Rock <b>FM</b>") + longTail() << true;
        QTest::newRow("bold") << QStringLiteral("Rock <b>FM</b>") << false;
        QTest::newRow("a link and an entity, cut")
            << QStringLiteral("<a href=\"http://x/\">Tom &amp; Jerry</a>") + longTail() << true;
        QTest::newRow("a table, cut")
            << QStringLiteral("<table><tr><td>") + QString(2000, u'y') + "</td></tr></table>"
            << true;
    }
    void aTitleIsShownAsTheTextItIs() {
        QFETCH(QString, title);
        QFETCH(bool, cut);
        TransportBar bar;
        bar.resize(352, 48);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        auto* status = bar.findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status);

        PlayerState state;
        state.phase = PlayerPhase::Playing;
        // As the engine and the playlist reader hand a station's title over.
        state.title = StationText(title);
        const QString line = StatusText(state);
        QVERIFY(line.contains(state.title));
        FolderWatch watch(m_dir.path());
        QVERIFY(watch.watching());
        bar.showState(state);

        QCOMPARE(bar.statusText(), line);
        QCOMPARE(status->accessibleName(), line);
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QVERIFY(line.startsWith(status->text().chopped(cut ? 1 : 0)));
        QCOMPARE(status->text() != line, cut);

        // The mouse rests on the status line.
        const QPoint at = status->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, status->mapToGlobal(at));
        QApplication::sendEvent(status, &hover);
        if (!cut) {
            QVERIFY(!QToolTip::isVisible());
            return;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        // Laid out and painted now, not whenever the event loop gets to it.
        QWidget* tip = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == u"qtooltip_label" && widget->isVisible())
                tip = widget;
        QVERIFY(tip);
        tip->grab();
        QVERIFY2(!watch.touched(), "the tool-tip loaded a file its title named");
        QCOMPARE(shownAsLabelShowsIt(QToolTip::text()), line);
        QToolTip::hideText();
    }
};

QTEST_MAIN(TransportBarTest)
#include "test_transport_bar.moc"
