// The real window on a machine with no network at all: only loopback, nothing listening (the
// station hosts still resolve, so every connection is refused at once). Each station button
// ends in a failure the status line names, the window keeps answering throughout, nothing
// sounds, and no web page is opened.
#include "tests/support/fault_watch.h"
#include "tests/support/live_tuner.h"
#include "tests/support/station_network_client.h"
#include "tuning/station_catalogue.h"

#include <QTest>

using namespace tuner;
using namespace tuner::testing;

class NoNetworkTest : public QObject {
    Q_OBJECT

    LiveTuner m_tuner;

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("STATION_PROBE_SOCKET"),
                 "run this under tests/station_network/run-in-network --no-servers");
        // The silence checked after every click rests on the probe: it must answer first.
        QVERIFY2(silentNow(), "the null sink sounds before anything played");
        m_tuner.open();
    }
    void cleanupTestCase() { m_tuner.close(); }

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
        MediaPlayerWidget* player = m_tuner.player;
        GuiProbe probe;
        const quint64 generation = player->state().generation;
        m_tuner.click(button);
        QTRY_VERIFY_WITH_TIMEOUT(player->state().generation > generation &&
                                     player->state().phase == PlayerPhase::Failed,
                                 15000);
        // Nothing answers anywhere: the status says the connection was refused, never the
        // catch-all that says nothing.
        QCOMPARE(player->statusText(), QStringLiteral("Connection refused"));
        QVERIFY(silentNow());
        qInfo("no network: the GUI thread handled every posted event within %lld ms",
              probe.worstWaitMs());
        QVERIFY2(probe.worstWaitMs() <= kFrozenAfterMs * timeScale(),
                 qPrintable(QString::number(probe.worstWaitMs())));
    }

    void noWebPageWasOpened() { QVERIFY(!m_tuner.openedWebPage()); }
};

QTEST_MAIN(NoNetworkTest)
#include "test_no_network.moc"
