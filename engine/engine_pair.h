// The player's two media engines, taking turns. A station clicked while another plays opens
// at once in the engine that is free, while the other lets go of the old one beside it.
// Letting go of a live stream keeps an engine busy for a while (it cancels a read that waits
// for the network), and with one engine the new station had to wait for that.
#pragma once

#include "playback/engine_controls.h"
#include "playback/media_engine.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <array>
#include <memory>

struct mpv_handle;
// Handed on as it is: Qt never looks inside.
Q_DECLARE_OPAQUE_POINTER(mpv_handle*)

namespace tuner {

struct MpvApi;
class MpvEngine;

class EnginePair : public MediaEngine {
    Q_OBJECT
public:
    // The first engine starts once its library is loaded (see mpv_library.h); the second once
    // the first has answered for a file, so that a window never used holds neither and the
    // first station's start does not share the machine with the second's.
    explicit EnginePair(QObject* parent = nullptr);
    // Engines over functions of a library already loaded (tests hand in their own); with null,
    // as above.
    EnginePair(const MpvApi* api, QObject* parent);
    // Ends both engines: sound and threads are gone when this returns. Whatever renders from
    // them must have let go before.
    ~EnginePair() override;

    // Whether the first engine runs; a file opened before is opened as soon as it does.
    bool isRunning() const;
    // How many of the two run.
    int runningCount() const;

    // `url` opens in the engine that is free; signals about files opened before may still
    // come from the other, with their tokens.
    void open(const QUrl& url, int openTimeoutMs, quint64 token) override;
    void stop() override;
    void setPaused(bool paused) override;
    void setVolume(int percent) override;
    void setMuted(bool muted) override;

signals:
    // An engine has started: `mpv` can be rendered from.
    void engineRunning(const tuner::MpvApi* api, mpv_handle* mpv);
    // The picture to show is `source`'s (the engine of the newest file), and whether it has one.
    void videoChanged(mpv_handle* source, bool active);

private:
    void add(std::unique_ptr<MpvEngine> engine);
    // An engine began playing a file or let go of one.
    void answered();
    std::unique_ptr<MpvEngine> makeEngine() const;
    MpvEngine& current() const { return *m_engines[m_current]; }
    // The engine not holding the newest file, when it runs.
    MpvEngine* otherRunning() const;

    const MpvApi* m_api = nullptr; // null: the engines load the library themselves
    std::array<std::unique_ptr<MpvEngine>, 2> m_engines;
    int m_current = 0;
    EngineControls m_controls;
    QTimer m_giveBack; // memory goes back to the system when it fires
};

} // namespace tuner
