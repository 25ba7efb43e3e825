// The player's volume and mute belong to the Player, not to a widget: whatever sets them (the
// desktop's media controls, the keyboard, the bar's own controls), the transport bar shows the
// Player's values, and the bar's controls only ask the Player.
#include "player/player.h"
#include "player_widget/media_player_widget.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace tuner;

class PlayerControlsTest : public QObject {
    Q_OBJECT

    struct Shown {
        QSlider* volume;
        QAbstractButton* mute;
    };
    static Shown controlsOf(const MediaPlayerWidget& widget) {
        return {widget.findChild<QSlider*>(QStringLiteral("volume")),
                widget.findChild<QAbstractButton*>(QStringLiteral("mute"))};
    }

private slots:
    void aNewPlayerPlaysAtFullVolumeUnmuted() {
        MediaPlayerWidget widget;
        const Shown shown = controlsOf(widget);
        QVERIFY(shown.volume && shown.mute);
        QCOMPARE(widget.player()->volume(), kMaxVolume);
        QVERIFY(!widget.player()->isMuted());
        QCOMPARE(shown.volume->value(), kMaxVolume);
        QVERIFY(!shown.mute->isChecked());
    }

    void theBarShowsWhatThePlayerIsSet_data() {
        QTest::addColumn<int>("set");     // asked of the Player, as MPRIS asks
        QTest::addColumn<int>("volume");  // what the Player keeps and the slider shows
        QTest::addColumn<int>("changes"); // volumeChanged signals: one, or none when unchanged
        QTest::newRow("lower") << 40 << 40 << 1;
        QTest::newRow("silent") << 0 << 0 << 1;
        QTest::newRow("above the top") << 150 << kMaxVolume << 0;
        QTest::newRow("below nothing") << -5 << 0 << 1;
    }
    void theBarShowsWhatThePlayerIsSet() {
        QFETCH(int, set);
        QFETCH(int, volume);
        QFETCH(int, changes);
        MediaPlayerWidget widget;
        const Shown shown = controlsOf(widget);
        QSignalSpy volumeChanges(widget.player(), &Player::volumeChanged);
        QSignalSpy muteChanges(widget.player(), &Player::mutedChanged);

        widget.player()->setVolume(set);
        QCOMPARE(widget.player()->volume(), volume);
        QCOMPARE(shown.volume->value(), volume);
        QCOMPARE(volumeChanges.count(), changes);

        widget.player()->setMuted(true);
        QVERIFY(shown.mute->isChecked());
        widget.player()->toggleMute();
        QVERIFY(!shown.mute->isChecked());
        QCOMPARE(muteChanges.count(), 2);
        // Showing a value asks nothing back: the volume stayed as set, signalled once.
        QCOMPARE(volumeChanges.count(), changes);
    }

    void theBarsControlsAskThePlayer() {
        MediaPlayerWidget widget;
        const Shown shown = controlsOf(widget);
        QSignalSpy volumeChanges(widget.player(), &Player::volumeChanged);
        QSignalSpy muteChanges(widget.player(), &Player::mutedChanged);

        shown.volume->setValue(30); // as a drag of the slider ends
        QCOMPARE(widget.player()->volume(), 30);
        QCOMPARE(volumeChanges.count(), 1);
        widget.player()->stepVolume(-1);
        QCOMPARE(shown.volume->value(), 30 - kVolumeStep);

        shown.mute->click();
        QVERIFY(widget.player()->isMuted());
        shown.mute->click();
        QVERIFY(!widget.player()->isMuted());
        QCOMPARE(muteChanges.count(), 2);
    }
};

QTEST_MAIN(PlayerControlsTest)
#include "test_player_controls.moc"
