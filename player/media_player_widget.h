// The embedded player, `播放器1`: writing its URL property makes it drop whatever it was
// doing and open the new address by itself.
#pragma once

#include "player/player_state.h"

#include <QWidget>
#include <memory>

namespace tuner {

class MpvEngine;
class PlaybackSession;
class StreamResolver;
class TransportBar;
class VideoView;

class MediaPlayerWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString URL READ url WRITE setUrl)
public:
    explicit MediaPlayerWidget(QWidget* parent = nullptr);
    // Stops the sound and ends the engine.
    ~MediaPlayerWidget() override;

    QString url() const { return m_url; }
    // Returns at once: whatever was opening or playing stops, and the new address starts.
    void setUrl(const QString& url);

    const PlayerState& state() const;
    // Whether the media engine has started (it starts once the window is on the screen).
    bool engineRunning() const;
    QString statusText() const;

    // The transport controls, for the desktop's media keys and now-playing panels.
    void play();
    void pause();
    void stop();
    void togglePlayPause();
    int volume() const; // percent, 0..100
    void setVolume(int percent);

signals:
    void stateChanged(const tuner::PlayerState& state);
    void volumeChanged(int percent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_url;
    std::unique_ptr<MpvEngine> m_engine;
    StreamResolver* m_resolver;
    PlaybackSession* m_session;
    VideoView* m_video;
    TransportBar* m_transport;
};

} // namespace tuner
