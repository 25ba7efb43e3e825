// The media engine in a process of its own, through the real window in the station network:
// while a station plays, the engine's library is mapped in the host and not in the window, and
// the host is shut in (no new privileges, a seccomp filter). A host that crashes, is killed or
// hangs costs the station it played: the status line says so within a couple of seconds, the
// window keeps answering, and the next click plays in a new host. Closing the window ends it.
#include "tests/support/fault_watch.h"
#include "tests/support/live_tuner.h"
#include "tests/support/station_network_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <csignal>
#include <sys/types.h>

using namespace tuner;
using namespace tuner::testing;

namespace {

constexpr int kEntry = 7; // 按钮8, MMS over HTTP
const char* const kButton = "按钮8";
constexpr int kOtherEntry = 1; // 按钮5, an ASX leading to MMS over HTTP
const char* const kOtherButton = "按钮5";

QByteArray ProcFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool MapsEngine(const QByteArray& maps) {
    return maps.contains("libmpv.so");
}

// Whether the process is gone (reaped, or a zombie about to be).
bool Gone(qint64 pid) {
    const QByteArray status = ProcFile(pid, "status");
    return status.isEmpty() || status.contains("State:\tZ");
}

} // namespace

class EngineHostTest : public QObject {
    Q_OBJECT

    LiveTuner m_tuner;
    MediaPlayerWidget* m_player = nullptr;

    void play(const char* button, int entry) {
        const double since = monotonicNow();
        m_tuner.click(QString::fromUtf8(button));
        QVERIFY2(heardAt(entry, since).has_value(), qPrintable(m_player->statusText()));
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Playing"), 10000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("STATION_NETWORK_CONTROL"),
                 "run this inside the station network (tests/station_network/run-in-network)");
        QVERIFY2(silentNow(), "the null sink sounds before anything played");
        m_tuner.open();
        if (QTest::currentTestFailed())
            return;
        m_player = m_tuner.player;
    }
    void cleanupTestCase() { m_tuner.close(); }

    void theEngineRunsShutInAHostOfItsOwn() {
        play(kButton, kEntry);
        const qint64 host = m_player->engineProcess();
        QVERIFY(host > 0);
        QVERIFY2(!MapsEngine(ProcFile(getpid(), "maps")), "the window maps the engine's library");
        QVERIFY2(MapsEngine(ProcFile(host, "maps")), "the host does not map the engine's library");
        const QByteArray status = ProcFile(host, "status");
        QVERIFY2(status.contains("NoNewPrivs:\t1"), status.constData());
        QVERIFY2(status.contains("Seccomp:\t2"), status.constData());
    }

    // Each way a host can end or stop while a station plays.
    void aHostThatDiesOrHangsCostsOnlyItsStation_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("crash (SIGSEGV)") << SIGSEGV;
        QTest::newRow("abort (SIGABRT)") << SIGABRT;
        QTest::newRow("killed (SIGKILL)") << SIGKILL;
        QTest::newRow("hangs (SIGSTOP)") << SIGSTOP;
    }
    void aHostThatDiesOrHangsCostsOnlyItsStation() {
        QFETCH(int, signal);
        play(kButton, kEntry);
        const qint64 host = m_player->engineProcess();
        QVERIFY(host > 0);
        GuiProbe probe;
        QElapsedTimer clock;
        clock.start();
        const double hit = monotonicNow();
        QCOMPARE(::kill(pid_t(host), signal), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_player->statusText(),
                                  QStringLiteral("The player stopped unexpectedly"), 10000);
        qInfo("\"%s\" %lld ms after the signal; the GUI thread's longest wait %lld ms",
              qPrintable(m_player->statusText()), clock.elapsed(), probe.worstWaitMs());
        QVERIFY(silentAt(hit, 5).has_value());
        QTRY_VERIFY(Gone(host));
        QVERIFY(probe.worstWaitMs() <= kFrozenAfterMs * timeScale());
        // Nothing comes back by itself (what brought the host down may be the station).
        QTest::qWait(1500);
        QCOMPARE(m_player->state().phase, PlayerPhase::Failed);
        QVERIFY(soundingNow().isEmpty());
        // The next click plays, in a new host.
        play(kOtherButton, kOtherEntry);
        QVERIFY(m_player->engineProcess() > 0);
        QVERIFY(m_player->engineProcess() != host);
    }

    // A host that has not yet answered is still starting (loading the engine takes seconds on a
    // busy machine): it is not taken for hung at once, and one that never comes up is ended.
    void aHostIsGivenTimeToStart() {
        const qint64 running = m_player->engineProcess();
        if (running > 0) {
            QCOMPARE(::kill(pid_t(running), SIGKILL), 0);
            QTRY_VERIFY(Gone(running));
            QTRY_COMPARE(m_player->engineProcess(), 0);
        }
        m_player->startEngine();
        const qint64 host = m_player->engineProcess();
        QVERIFY(host > 0);
        // Stopped before it could have answered: started as far as the window can tell.
        QCOMPARE(::kill(pid_t(host), SIGSTOP), 0);
        QTest::qWait(4000);
        QCOMPARE(m_player->engineProcess(), host);
        QTRY_VERIFY_WITH_TIMEOUT(Gone(host), 30000);
        play(kButton, kEntry);
        QVERIFY(m_player->engineProcess() > 0);
    }

    // Closing the window (the player destroyed) ends its host, and the sound with it.
    void closingEndsTheHost() {
        play(kButton, kEntry);
        const qint64 host = m_player->engineProcess();
        const double closed = monotonicNow();
        m_tuner.close();
        m_player = nullptr;
        QTRY_VERIFY(Gone(host));
        QVERIFY(silentAt(closed, 5).has_value());
    }
};

QTEST_MAIN(EngineHostTest)
#include "test_engine_host.moc"
