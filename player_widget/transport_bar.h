// The bottom band of the player, the part the user always sees: the status line above the
// transport controls (play/pause, stop, mute, volume), all usable from the keyboard.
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

    int volume() const;
    bool isMuted() const;
    void setVolume(int percent);
    // Keyboard shortcuts of the player: the same as using the controls.
    void stepVolume(int delta);
    void toggleMute();

signals:
    void playPauseClicked();
    void stopClicked();
    void volumeChanged(int percent);
    void mutedChanged(bool muted);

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
