// The media engine (libmpv) behind the player: owns the handle, sets it up for live radio,
// turns its events into Qt signals on the GUI thread and sends it commands without ever
// waiting for it.
#pragma once

#include "playback/media_engine.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct mpv_handle;
struct mpv_event;

namespace tuner {

struct MpvApi;

class MpvEngine : public MediaEngine {
    Q_OBJECT
public:
    // The engine starts once its library is loaded (see mpv_library.h); until then what it is
    // told is kept and done when it starts.
    explicit MpvEngine(QObject* parent = nullptr);
    // An engine over functions of the library that is already loaded: tests hand it some of
    // their own to see how the player takes the engine's answers.
    MpvEngine(const MpvApi* api, QObject* parent);
    // Ends the engine: the sound stops and its threads are gone when this returns. Anything
    // rendering through the handle (the video view) must have let go of it before.
    ~MpvEngine() override;

    // Null until the engine has started, and for good when it could not be started; every
    // file opened then fails.
    mpv_handle* handle() const { return m_mpv; }
    // Whether it has a file open, being let go of, or waiting to be opened.
    bool holdsFile() const { return m_loaded || m_pending; }
    const MpvApi* api() const { return m_api; }

    // The old file is stopped at once, the new one is loaded as soon as the engine has let go
    // of the old one.
    void open(const QUrl& url, int openTimeoutMs, quint64 token) override;
    void stop() override;
    void setPaused(bool paused) override;
    void setVolume(int percent) override;
    void setMuted(bool muted) override;
    // A line of the engine's log about the file it holds, if any: what names a failure is
    // kept for the end of that file.
    void noteLogLine(const QString& line);
    // Reads what the engine has said so far: its log lines are taken now, its events are
    // handled in their turn.
    void readLogNow();

signals:
    // The engine is running: `handle()` can be rendered from.
    void running();
    // A line FFmpeg logged through this engine, about a file of any engine in the process (the
    // newest one opened, as good as always: it is what connects and reads the server's answer).
    void libraryLogLine(const QString& line);
    // It is about to judge how a file ended: lines about that file that came through another
    // engine must be read first.
    void endsAhead();
    // Whether the open file shows a picture.
    void videoActiveChanged(bool active);

private:
    struct Request {
        QUrl url;
        int openTimeoutMs = 0;
        quint64 token = 0;
    };
    // The file the engine has (or is being given): ties the engine's events to a token.
    struct Loaded {
        quint64 token = 0;
        QList<qint64> entryIds; // the engine's playlist entries standing for this file
        bool stopSent = false;
        bool endReported = false;
        bool entryStarted = false; // the engine began playing one of its entries
        bool audioFailed = false;  // its log said no sound device could be opened
        bool hasLength = false;    // it told its duration
        // Its position has moved: sound (or picture) really came out. The engine says it has
        // begun playing a file that then ends without a sample (a stream's header and no
        // more), so that alone is no start.
        bool moved = false;
        bool restarted = false;        // the engine began playing, and the position has yet to move
        qint64 wholeSeconds = -1;      // the position last told, in whole seconds
        std::optional<Failure> logged; // the first failure its log lines named
    };
    // An event copied out of the engine, handled once the batch it came in is complete.
    struct Event {
        int id = 0;
        quint64 userdata = 0;
        int error = 0;
        qint64 entryId = 0;
        int endReason = 0;
        qint64 insertId = 0;
        int insertCount = 0;
        QString property;
        QVariant value; // of the metadata property, the title it gives (already station text)
    };

    struct Creation;
    void start(const MpvApi* api);
    void started(mpv_handle* mpv);
    void failRequest(quint64 token, Failure failure = {});
    static void wakeUp(void* context);
    void drainEvents();
    void readQueue();
    static Event copyEvent(const mpv_event& event);
    void handleEvent(const Event& event);
    void handleEndFile(const Event& event);
    void handleProperty(const Event& event);
    void issueLoad(const Request& request);
    // Sends loadfile for `url`; returns what the engine said when it was handed the command.
    int sendLoadFile(const QByteArray& url, const QByteArray& networkTimeout, quint64 token);
    void warnIfRefused(int error, const char* what) const;
    // Reports the end of the open file; `engineDone` when the engine no longer holds it.
    void reportEnd(FileEnd end, bool engineDone);
    void sendStop();

    const MpvApi* m_api = nullptr;
    mpv_handle* m_mpv = nullptr;
    bool m_starting = true; // waiting for the library and the engine to start
    std::shared_ptr<Creation> m_creation;
    std::atomic_bool m_drainQueued{false};
    bool m_draining = false;
    std::vector<Event> m_unhandled; // read from the engine, not yet handled
    std::optional<Loaded> m_loaded;
    std::optional<Request> m_pending;
    bool m_paused = false;
    std::optional<int> m_volume;
    std::optional<bool> m_muted;
    bool m_pausedForCache = false;
    int m_bufferPercent = 0;
};

} // namespace tuner
