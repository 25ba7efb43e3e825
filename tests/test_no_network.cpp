// The real window on a machine with no network at all: only loopback, nothing listening (the
// station hosts still resolve, so every connection is refused at once). Each station button
// ends in a failure the status line names, the window keeps answering throughout, nothing
// sounds, and no web page is opened.
#include "fault_watch.h"
#include "player/media_player_widget.h"
#include "player/mpv_library.h"
#include "recording_runtime.h"
#include "shell/qt_runtime.h"
#include "station_network_client.h"
#include "tuning/station_catalogue.h"
#include "window/main_window.h"

#include <QTest>
#include <QWindow>

using namespace tuner;
using namespace tuner::testing;

namespace {

constexpr qint64 kAnswersWithinMs = 50;

} // namespace

class NoNetworkTest : public QObject {
    Q_OBJECT

    QtRuntime* m_qt = nullptr;
    RecordingRuntime* m_recorder = nullptr;
    QWidget* m_window = nullptr;
    MediaPlayerWidget* m_player = nullptr;

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("STATION_PROBE_SOCKET"),
                 "run this under tests/station_network/run-in-network --no-servers");
        m_qt = new QtRuntime();
        m_recorder = new RecordingRuntime(m_qt);
        ShowStartupWindow(MainWindow);
        m_window = m_qt->window();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_player = m_window->findChild<MediaPlayerWidget*>(QStringLiteral("播放器1"));
        QVERIFY(m_player);
        // Its engine starts when the window is first used, loading some two hundred libraries
        // on a thread of its own; what is measured here is the window with its player ready.
        StartLoadingMpv();
        QTRY_VERIFY_WITH_TIMEOUT(m_player->engineRunning(), 10000);
    }
    void cleanupTestCase() {
        delete m_recorder;
        delete m_qt;
    }

    void everyStationFailsWithAClearStatus_data() {
        QTest::addColumn<QString>("button");
        for (const StationRow& station : StationCatalogue) {
            const QString button =
                QString::fromUtf8(station.button.data(), qsizetype(station.button.size()));
            QTest::newRow(qPrintable(button)) << button;
        }
    }
    void everyStationFailsWithAClearStatus() {
        QFETCH(QString, button);
        QWidget* widget = m_window->findChild<QWidget*>(button);
        QVERIFY(widget);
        GuiProbe probe;
        const quint64 generation = m_player->state().generation;
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          widget->geometry().center());
        QTRY_VERIFY_WITH_TIMEOUT(m_player->state().generation > generation &&
                                     m_player->state().phase == PlayerPhase::Failed,
                                 15000);
        // Nothing answers anywhere: the status says the connection was refused, never the
        // catch-all that says nothing.
        QCOMPARE(m_player->statusText(), QStringLiteral("Connection refused"));
        QVERIFY(askProbe({{"cmd", "silent"}}).toBool());
        QVERIFY2(probe.worstWaitMs() <= kAnswersWithinMs * timeScale(),
                 qPrintable(QString::number(probe.worstWaitMs())));
    }

    void noWebPageWasOpened() {
        for (const RecordedCall& call : m_recorder->calls)
            QVERIFY(call.operation != "OpenWebAddress");
    }
};

QTEST_MAIN(NoNetworkTest)
#include "test_no_network.moc"
