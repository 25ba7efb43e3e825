// The real window in the station network, one fault at a time: a click on the station the
// fault hits ends in that fault's own status, the window never stops answering, nothing but
// network addresses is opened, and the next click on a healthy station plays its tone.
#include "player/media_player_widget.h"
#include "recording_runtime.h"
#include "shell/qt_runtime.h"
#include "station_network_client.h"
#include "window/main_window.h"

#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace tuner;
using namespace tuner::testing;

namespace {

// Measures how long the GUI thread goes without running a queued call: a frozen window shows
// up as a long gap.
class Heartbeat : public QObject {
public:
    Heartbeat() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this,
                [this] { m_longestGapMs = std::max(m_longestGapMs, m_sinceLast.restart()); });
    }
    void start() {
        m_longestGapMs = 0;
        m_sinceLast.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return m_longestGapMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longestGapMs = 0;
};

constexpr int kHealthyEntry = 1; // 按钮5, an ASX on hosta leading to MMS over HTTP
const char* const kHealthyButton = "按钮5";

} // namespace

class StationFaultsTest : public QObject {
    Q_OBJECT

    QtRuntime* m_qt = nullptr;
    RecordingRuntime* m_recorder = nullptr;
    QWidget* m_window = nullptr;
    MediaPlayerWidget* m_player = nullptr;

    void click(const QString& button) {
        QWidget* widget = m_window->findChild<QWidget*>(button);
        QVERIFY(widget);
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          widget->geometry().center());
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("STATION_NETWORK_CONTROL"),
                 "run this inside the station network (tests/station_network/run-in-network)");
        m_qt = new QtRuntime();
        m_recorder = new RecordingRuntime(m_qt);
        ShowStartupWindow(MainWindow);
        m_window = m_qt->window();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_player = m_window->findChild<MediaPlayerWidget*>(QStringLiteral("播放器1"));
        QVERIFY(m_player);
    }
    void cleanupTestCase() {
        delete m_recorder;
        delete m_qt;
    }

    void eachFaultEndsInItsOwnStatusAndTheNextClickPlays_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status"); // what the status line ends on; empty: it plays
        // Entries alone on their host where the fault hits the whole host.
        QTest::newRow("host does not resolve") << "按钮9" << 2 << "unresolvable"
                                               << "Server not found";
        QTest::newRow("port refused") << "按钮8" << 7 << "refused"
                                      << "Connection refused";
        QTest::newRow("server never answers") << "按钮13" << 17 << "blackhole"
                                              << "Connection timed out";
        QTest::newRow("garbage playlist") << "按钮3" << 4 << "garbage"
                                          << "Format not supported";
        QTest::newRow("broken playlist") << "按钮3" << 4 << "truncated-asx"
                                         << "Playlist unreadable";
        QTest::newRow("first ref dead, second alive") << "按钮14" << 21 << "dead-first-ref"
                                                      << "";
        QTest::newRow("playlist names a file") << "按钮2" << 20 << "file-ref"
                                               << "Address not allowed";
        QTest::newRow("playlist names itself") << "按钮12" << 23 << "self-ref"
                                               << "Playlist unreadable";
    }
    void eachFaultEndsInItsOwnStatusAndTheNextClickPlays() {
        QFETCH(QString, button);
        QFETCH(int, entry);
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QVERIFY(askControl({{"cmd", "set_fault"}, {"entry", entry}, {"mode", fault}}));
        auto clearFault = qScopeGuard([&] {
            askControl({{"cmd", "clear_fault"}, {"entry", entry}});
        });

        Heartbeat heartbeat;
        heartbeat.start();
        const double clicked = monotonicNow();
        click(button);
        if (status.isEmpty()) {
            QVERIFY(!heardAt(entry, clicked, 10).isNull());
            QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Playing"), 10000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_player->statusText(), status, 15000);
            // What played before falls silent (once the sound already on its way is out).
            QVERIFY(!silentAt(clicked, 3).isNull());
            QVERIFY(soundingNow().isEmpty());
        }
        // A frozen GUI thread would have stopped the heartbeat for a network timeout or more.
        QVERIFY2(heartbeat.longestGapMs() < 1000,
                 qPrintable(QString::number(heartbeat.longestGapMs())));
        qInfo("%s: longest pause of the GUI thread %lld ms", qPrintable(fault),
              heartbeat.longestGapMs());

        clearFault.dismiss();
        QVERIFY(askControl({{"cmd", "clear_fault"}, {"entry", entry}}));
        const double next = monotonicNow();
        click(QString::fromUtf8(kHealthyButton));
        QVERIFY(!heardAt(kHealthyEntry, next, 10).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Playing"), 10000);
    }
};

QTEST_MAIN(StationFaultsTest)
#include "test_station_faults.moc"
