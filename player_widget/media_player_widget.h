// The embedded player, `播放器1`: writing its URL property makes it drop whatever it was
// doing and open the new address by itself.
#pragma once

#include "playback/player_state.h"
#include "player/player.h"

#include <QWidget>

namespace tuner {

class TransportBar;
class VideoView;

class MediaPlayerWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString URL READ url WRITE setUrl)
public:
    // The media engine's library is loaded when the window the player is in is first used
    // (or when an address is written), and the player appears on the desktop's session bus,
    // when there is one, naming its stations with `caption`.
    explicit MediaPlayerWidget(QWidget* parent = nullptr, StationCaption caption = {});
    // Stops the sound and ends the engine.
    ~MediaPlayerWidget() override;

    // The player this widget shows and drives; the desktop's media controls observe it too.
    Player* player() const { return m_player; }

    QString url() const { return m_player->url(); }
    // The station the current address belongs to; empty when there is none or it is unknown.
    QString stationCaption() const;
    // Returns at once: whatever was opening or playing stops, and the new address starts.
    void setUrl(const QString& url);

    const PlayerState& state() const;
    // Starts the engine host now, unless it runs (the window's first use does it).
    void startEngine();
    // Whether the engine host runs with a media engine ready (it starts when the window is first
    // used, or when an address is written).
    bool engineRunning() const;
    // The engine host's process, 0 when none runs.
    qint64 engineProcess() const;
    // How many of its two media engines run (the second starts once the first has played).
    int runningEngines() const;
    QString statusText() const;

signals:
    // After the widget shows the new state.
    void stateChanged(const tuner::PlayerState& state);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Player* m_player;
    VideoView* m_video;
    TransportBar* m_transport;
};

} // namespace tuner
