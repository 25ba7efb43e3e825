// What an engine that starts late is told: the engine pair's second engine and a new engine
// host must play at the volume, mute and pause the player set before they were there.
#include "playback/engine_controls.h"

#include <QList>
#include <QStringList>
#include <QTest>

using namespace tuner;

namespace {

// An engine that notes what it is told, in order.
struct RecordingEngine {
    QStringList told;
    void setPaused(bool paused) { told << QStringLiteral("paused %1").arg(int(paused)); }
    void setVolume(int percent) { told << QStringLiteral("volume %1").arg(percent); }
    void setMuted(bool muted) { told << QStringLiteral("muted %1").arg(int(muted)); }
};

} // namespace

class EngineControlsTest : public QObject {
    Q_OBJECT

private slots:
    void aLateEngineIsToldWhatWasSet_data() {
        QTest::addColumn<QStringList>("set");  // what the player set, in order
        QTest::addColumn<QStringList>("told"); // what a new engine is told
        const auto list = [](std::initializer_list<const char*> items) {
            QStringList out;
            for (const char* item : items)
                out << QString::fromLatin1(item);
            return out;
        };
        QTest::newRow("nothing set: the engine's own defaults") << QStringList() << QStringList();
        QTest::newRow("the last volume wins")
            << list({"volume 40", "volume 75"}) << list({"volume 75"});
        QTest::newRow("a pause is told") << list({"paused 1"}) << list({"paused 1"});
        QTest::newRow("a pause ended is not") << list({"paused 1", "paused 0"}) << QStringList();
        QTest::newRow("unmuted is told once set")
            << list({"muted 1", "muted 0"}) << list({"muted 0"});
        QTest::newRow("everything, volume first, pause last")
            << list({"paused 1", "muted 1", "volume 0"})
            << list({"volume 0", "muted 1", "paused 1"});
    }
    void aLateEngineIsToldWhatWasSet() {
        QFETCH(QStringList, set);
        QFETCH(QStringList, told);
        EngineControls controls;
        for (const QString& step : set) {
            const QStringList parts = step.split(u' ');
            const int value = parts.at(1).toInt();
            if (parts.at(0) == u"paused")
                controls.setPaused(value != 0);
            else if (parts.at(0) == u"volume")
                controls.setVolume(value);
            else
                controls.setMuted(value != 0);
        }
        RecordingEngine engine;
        controls.replayTo(engine);
        QCOMPARE(engine.told, told);
        // Telling does not forget: the next engine hears the same.
        RecordingEngine next;
        controls.replayTo(next);
        QCOMPARE(next.told, told);
    }
};

QTEST_MAIN(EngineControlsTest)
#include "test_engine_controls.moc"
