// The player apart from any widget: what it plays, the session carrying out the player's
// machine, the engine host it plays in, and the volume and mute. The player's widget and the
// desktop's media controls (MPRIS) both observe it and drive it; neither holds any of its state.
#pragma once

#include "playback/player_state.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

namespace tuner {

class EngineHost;
class PlaybackSession;
class LoadedResolver;

// The name of the station an address belongs to, empty when it names none.
using StationCaption = std::function<QString(const QString& address)>;

// Volume in percent. One step of the volume keys; a new player starts at full volume, unmuted:
// nothing about either is saved.
inline constexpr int kMinVolume = 0;
inline constexpr int kMaxVolume = 100;
inline constexpr int kVolumeStep = 5;

class Player : public QObject {
    Q_OBJECT
public:
    // Names its stations with `caption`. The engine host starts, and the resolver's module
    // loads, when first needed (startEngine(), or an address written).
    explicit Player(StationCaption caption = {}, QObject* parent = nullptr);
    // Stops the sound and ends the engine.
    ~Player() override;

    QString url() const { return m_url; }
    // Returns at once: whatever was opening or playing stops, and the new address starts.
    void setUrl(const QString& url);
    // The station the current address belongs to; empty when there is none or it is unknown.
    QString stationCaption() const;
    const PlayerState& state() const;

    void play();
    void pause();
    void stop();
    void togglePlayPause();

    int volume() const { return m_volume; }
    // Clamped to kMinVolume..kMaxVolume.
    void setVolume(int percent);
    // By `steps` of kVolumeStep, up or down.
    void stepVolume(int steps);
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted);
    void toggleMute() { setMuted(!m_muted); }

    // Starts the engine host now, unless it runs, and the resolver's module loading.
    void startEngine();
    // Whether the engine host runs with a media engine ready.
    bool engineRunning() const;
    // The engine host's process, 0 when none runs.
    qint64 engineProcess() const;
    // How many of its two media engines run (the second starts once the first has played).
    int runningEngines() const;
    // The size the engine draws its pictures at, in device pixels.
    void setFrameSize(QSize size);

signals:
    void stateChanged(const tuner::PlayerState& state);
    void volumeChanged(int percent);
    void mutedChanged(bool muted);
    // What the engine draws, for a view to show.
    void videoChanged(bool active);
    void frameReady(const QImage& frame);

private:
    QString m_url;
    StationCaption m_caption;
    int m_volume = kMaxVolume;
    bool m_muted = false;
    std::unique_ptr<EngineHost> m_engines;
    LoadedResolver* m_resolver;
    PlaybackSession* m_session;
};

} // namespace tuner
