// The bottom band of the player, the part the user always sees: the status line above the
// transport controls (play/pause, stop, mute, volume), all usable from the keyboard. It holds
// no state of the player's: it shows what it is told and asks for what the user does.
#pragma once

#include "playback/player_state.h"

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace tuner {

class TransportBar : public QWidget {
    Q_OBJECT
public:
    explicit TransportBar(QWidget* parent = nullptr);

    void showState(const PlayerState& state);
    QString statusText() const { return m_statusText; }

    // What the player's volume and mute are now.
    void showVolume(int percent);
    void showMuted(bool muted);

signals:
    void playPauseClicked();
    void stopClicked();
    void volumeRequested(int percent);
    void muteRequested(bool muted);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void updateStatusLine();
    void updateIcons();

    QLabel* m_status;
    QToolButton* m_playPause;
    QToolButton* m_stop;
    QToolButton* m_mute;
    QSlider* m_volume;
    PlayerState m_state;
    QString m_statusText;
};

} // namespace tuner
