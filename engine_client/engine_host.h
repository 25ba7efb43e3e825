// The window's side of the engine host: starts the host program, tells it what the player's
// machine commands, and turns what it says into the engine pair's signals here. A host that
// dies, breaks the protocol or stops answering is ended; the file it held ends in "the
// player's engine stopped", and the next file opened starts a new host.
#pragma once

#include "playback/engine_controls.h"
#include "playback/media_engine.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;

namespace tuner {

namespace host_link {
class Channel;
}

class EngineHost : public MediaEngine {
    Q_OBJECT
public:
    explicit EngineHost(QObject* parent = nullptr);
    // Ends the host at once: its sound stops with it.
    ~EngineHost() override;

    // Starts a host now unless one runs: what the window's first use does, so that the first
    // station need not wait for the engine to load.
    void start();
    // Whether a host runs with at least one engine ready.
    bool isRunning() const { return m_engines > 0; }
    // How many of the host's two engines run.
    int runningCount() const { return m_engines; }
    // The host's process, or 0 when none runs.
    pid_t hostProcess() const { return m_pid; }

    // As the engine pair's (engine/engine_pair.h), carried out in the host; a host is started
    // first when none runs.
    void open(const QUrl& url, int openTimeoutMs, quint64 token) override;
    void stop() override;
    void setPaused(bool paused) override;
    void setVolume(int percent) override;
    void setMuted(bool muted) override;
    // The size the pictures are drawn at, in device pixels.
    void setFrameSize(QSize size);

signals:
    // Another of the host's engines runs.
    void running();
    // Whether the newest file shows a picture, and each new picture.
    void videoChanged(bool active);
    void frameReady(const QImage& frame);
    // The host ended, for whatever reason (for the log and the tests).
    void hostEnded();

private:
    bool launch();
    void received(const QByteArray& message, int fd);
    void sendCommand(const QByteArray& message, int fd = -1);
    void shareFrames();
    void checkAnswering();
    // Ends the host (killing it if it still runs) and tells the player about the file it held.
    void lose(const char* why);
    void reap();

    host_link::Channel* m_channel = nullptr;
    pid_t m_pid = 0;
    int m_pidfd = -1;
    QSocketNotifier* m_exited = nullptr;
    int m_engines = 0;
    // The newest file handed to the host, until it ends.
    std::optional<quint64> m_openToken;
    // What every new host is told first.
    EngineControls m_controls;
    // The pictures' shared memory, which the window makes and the host draws into.
    QSize m_frameSize;
    int m_framesFd = -1;
    uchar* m_frames = nullptr;
    std::size_t m_framesBytes = 0;
    qsizetype m_frameStride = 0;
    // The watch on the host's event loop: a ping goes out twice a second, and a host that has
    // not answered for a while has hung.
    QTimer m_watch;
    quint32 m_pingSerial = 0;
    qint64 m_lastAnswerMs = 0;
    bool m_answered = false; // the host has said anything since it was started
};

} // namespace tuner
