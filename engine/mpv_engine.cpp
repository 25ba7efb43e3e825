#include "engine/mpv_engine.h"

#include "engine/engine_failures.h"
#include "engine/mpv_library.h"
#include "station_text/station_text.h"

#include <QMetaObject>
#include <QVariant>
#include <algorithm>
#include <mpv/client.h>
#include <mutex>
#include <thread>
#include <utility>

namespace tuner {

namespace {

// The network transports FFmpeg may use: those of http, https, mmsh, mmst and rtsp (its RTP
// interleaved in the RTSP connection) and an HTTP proxy. No UDP: nothing a stream names can
// make the engine bind a port. A macro only so that two options below can share it.
#define TUNER_ENGINE_PROTOCOLS "http,https,tls,tcp,httpproxy,mmsh,mmst,rtsp"
// The formats FFmpeg may read: what radio stations send (ASF from Windows Media servers and
// the local relay, MP3, ADTS AAC, Ogg with Vorbis or Opus) and RTSP. A description or list
// that has FFmpeg open more by itself is none of these: SDP (it binds UDP ports on every
// interface and plays whatever is sent there), concat lists, HLS and DASH (a master playlist
// names as many variants as it likes, and each is fetched).
#define TUNER_ENGINE_FORMATS "asf,mp3,aac,ogg,rtsp"

// Engine options, set before it starts. The engine reads no configuration file, runs no
// script and takes no input of its own: the player is all it is.
constexpr const char* kOptions[][2] = {
    {"vo", "libmpv"}, // pictures go through the render API into the player's own view
    // Rendering a frame returns at once instead of waiting for the frame's display time: it
    // happens on the GUI thread.
    {"video-timing-offset", "0"},
    // The picture fills the display area, cut rather than framed: only the display area's
    // edges are seen beside the picture lying over the player, and bars would be all they show.
    {"panscan", "1.0"},
    // Pictures are decoded in software, so the renderer needs no hardware decoding interop
    // (probing for one only fills the log).
    {"hwdec", "no"},
    {"gpu-hwdec-interop", "no"},
    {"idle", "yes"},
    {"terminal", "no"},
    {"config", "no"},
    {"load-scripts", "no"},
    // Nor its built-in scripts: each would run in a thread of its own for nothing.
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
    {"ytdl", "no"},
    {"osc", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"audio-client-name", "tavrello-radio"},
    // The engine hands the sound server its window's title, which is the stream's own, as the
    // name of its sound: one of a million characters made PulseAudio end the connection, and
    // the station failed with no sound device. It goes by the program's name instead.
    {"title", "Tavrello Radio"},
    // PulseAudio's interface first: PulseAudio serves it, and so does PipeWire on the desktops
    // that run it, while the engine's own PipeWire output, tried first by default, fails
    // wherever PipeWire is not running, on every station click.
    {"ao", "pulse,pipewire,alsa"},
    {"audio-display", "no"}, // a cover picture in a stream is not a video
    {"sub-auto", "no"},
    {"audio-file-auto", "no"},
    {"load-unsafe-playlists", "no"},
    // A secure stream's certificate must be trusted by the system and name the stream's host,
    // as for the playlists the player fetches itself. FFmpeg reads the system's trust store
    // when no file of authorities is named.
    {"tls-verify", "yes"},
    // A file is let go of at once. Its stream is cancelled instead of being given time to
    // close by itself, which a live stream never does (its read waits for the next packet):
    // a switch spent that wait and FFmpeg's next poll of the cancel before the next station
    // could open (bench/README.md, "Figures behind the code's choices"). And its sound is
    // cut, not played out to the end of what the output holds.
    {"demuxer-termination-timeout", "0"},
    {"gapless-audio", "no"},
    // Every file gets its own timeout from the address it came from; this is the fallback.
    {"network-timeout", "5"},
    // Every station sends a stream FFmpeg reads (ASF, and the MP3 or AAC of other radios), and
    // playlists are read by the player itself: the engine's own readers of playlists, folders,
    // discs and archives are only probed, one after the other. Since libmpv 0.38 the first of
    // those probes waits for more of the stream than a slow station has sent, and opening one
    // took several times as long (bench/README.md, "Figures behind the code's choices").
    {"demuxer", "lavf"},
    // Live radio: start on the first decodable packets instead of building up a reserve,
    // and keep only a little read ahead. A short stream analysis matters most: on a server
    // that sends no initial burst it brings the first sound of an MP3 or ADTS AAC stream
    // forward by a second or more (bench/README.md, "Figures behind the code's choices");
    // ASF, whose header says everything, starts as fast either way.
    {"cache", "yes"},
    {"cache-pause-initial", "no"},
    {"cache-pause-wait", "1"},
    {"demuxer-readahead-secs", "2"},
    {"demuxer-lavf-analyzeduration", "0.1"},
    {"demuxer-lavf-probesize", "65536"},
    // With the cache on, the engine's own defaults read ahead up to an hour of the stream and
    // keep much of what was played for seeking back: a server that sends faster than real
    // time filled hundreds of megabytes within seconds, and hours of listening grew the memory
    // by the stream's own rate (bench/README.md, "Figures behind the code's choices"). A radio
    // never seeks back, and a few seconds ahead are all a live server has.
    {"cache-secs", "10"},
    {"demuxer-max-bytes", "4MiB"},
    // Yet the engine tells a title that changes in the stream (the song now on air) once the
    // sound it came with plays, by comparing it with the title of the packets just played:
    // keeping none of those, it told only the first title a stream named, ever. A few
    // seconds of what was played are kept for that (256 KiB are 6 s of a 320 kbit/s station),
    // and never more: with donate-buffer the engine would keep whatever room the read-ahead
    // leaves, up to 4 MiB.
    {"demuxer-max-back-bytes", "256KiB"},
    {"demuxer-donate-buffer", "no"},
    // What FFmpeg may open, for the stream itself and for anything opened from inside it (an
    // RTSP session's transports): the transports of the schemes the player hands over, and no
    // more. A listener (srt, rtmp, udp on its own) or a local file named by something the
    // network sent is refused here as well as in the resolver. And what it may read as the
    // stream, which holds for the formats it opens from inside one as well; RTSP asks for its
    // RTP over TCP only (the engine's own default, said here where UDP is left out).
    {"stream-lavf-o", "protocol_whitelist=[" TUNER_ENGINE_PROTOCOLS "]"},
    {"demuxer-lavf-o", "protocol_whitelist=[" TUNER_ENGINE_PROTOCOLS "],"
                       "format_whitelist=[" TUNER_ENGINE_FORMATS "],rtsp_transport=tcp"},
};
#undef TUNER_ENGINE_PROTOCOLS
#undef TUNER_ENGINE_FORMATS

// Built-in scripts of newer engines (libmpv 0.38 and later), each loaded into a thread of its
// own by default: older engines do not know these options, and refuse them as unknown.
constexpr const char* kNewerBuiltInScripts[] = {
    "load-select",
    "load-positioning",
    "load-commands",
    "load-context-menu",
};

// The properties the player follows.
constexpr const char* kPausedForCache = "paused-for-cache";
constexpr const char* kBufferingState = "cache-buffering-state";
constexpr const char* kMetadata = "metadata";
constexpr const char* kVideoConfigured = "vo-configured";
constexpr const char* kDuration = "duration";
constexpr const char* kPosition = "playback-time";
constexpr double kShortestFileLengthSeconds = 10;
// Marks the reply to the stop command of a file (its token carries it in the top bit).
constexpr quint64 kStopReply = quint64(1) << 63;
constexpr std::pair<const char*, mpv_format> kObserved[] = {
    {kPausedForCache, MPV_FORMAT_FLAG}, {kBufferingState, MPV_FORMAT_INT64},
    {kMetadata, MPV_FORMAT_NODE},       {kVideoConfigured, MPV_FORMAT_FLAG},
    {kDuration, MPV_FORMAT_DOUBLE},     {kPosition, MPV_FORMAT_DOUBLE},
};

// How much of a string the engine hands over is ever looked at: more than StationTextFromUtf8
// decodes of it, so the text made is the same, and a string of megabytes costs what one of a
// few kilobytes does.
constexpr size_t kStringBytesLooked = 64 * 1024;
// A log line is only matched against the failures it may name, which FFmpeg says in its first
// words. And a stream can have FFmpeg say something about every packet it cannot read: of the
// lines read at once, only so many are looked at, so the engine's event loop keeps its time
// for the events (the rest say nothing the first ones did not).
constexpr size_t kLogLineBytesLooked = 512;
constexpr int kLogLinesLookedPerRead = 256;

QByteArrayView boundedView(const char* text, size_t bytes) {
    return {text, qsizetype(qstrnlen(text, bytes))};
}

// The entry a loadfile made, from the command's reply.
qint64 playlistEntryId(const mpv_node& result) {
    if (result.format != MPV_FORMAT_NODE_MAP)
        return -1;
    const mpv_node_list& fields = *result.u.list;
    for (int i = 0; i < fields.num; ++i)
        if (qstrcmp(fields.keys[i], "playlist_entry_id") == 0 &&
            fields.values[i].format == MPV_FORMAT_INT64)
            return fields.values[i].u.int64;
    return -1;
}

// The title a stream gives itself: the song now on air when a radio server sends one, else
// the stream's own title, else the station's name. Never the address. Whoever is on the path
// chose it, of any length: it is made station text straight from the engine's own string.
QString titleFromMetadata(const mpv_node& metadata) {
    if (metadata.format != MPV_FORMAT_NODE_MAP)
        return {};
    const mpv_node_list& tags = *metadata.u.list;
    for (const char* key : {"icy-title", "title", "icy-name"})
        for (int i = 0; i < tags.num; ++i) {
            if (qstricmp(tags.keys[i], key) != 0 || tags.values[i].format != MPV_FORMAT_STRING)
                continue;
            const QString title =
                StationTextFromUtf8(boundedView(tags.values[i].u.string, kStringBytesLooked));
            if (!title.isEmpty())
                return title;
        }
    return {};
}

// Makes and sets up an engine. Starting one takes tens of milliseconds (it reads its option
// tables and starts its threads), so it happens on a thread of its own, never the GUI thread.
mpv_handle* createEngine(const MpvApi& api) {
    mpv_handle* mpv = api.create();
    if (!mpv) {
        qWarning("The media engine could not be created (is LC_NUMERIC \"C\"?)");
        return nullptr;
    }
    for (const auto& [name, value] : kOptions)
        if (api.setOptionString(mpv, name, value) < 0)
            qWarning("The media engine refused its option %s=%s", name, value);
    for (const char* name : kNewerBuiltInScripts) {
        const int result = api.setOptionString(mpv, name, "no");
        if (result < 0 && result != MPV_ERROR_OPTION_NOT_FOUND)
            qWarning("The media engine refused its option %s=no", name);
    }
    // Failures are told apart by what the engine says about them.
    api.requestLogMessages(mpv, "warn");
    if (api.initialize(mpv) < 0) {
        qWarning("The media engine could not be started");
        api.terminateDestroy(mpv);
        return nullptr;
    }
    for (const auto& [name, format] : kObserved)
        api.observeProperty(mpv, 0, name, format);
    return mpv;
}

// A new engine on its way to the GUI thread: ended, should it never get there (its player
// closed in the meantime).
class EngineInTransit {
public:
    EngineInTransit(const MpvApi* api, mpv_handle* mpv) : m_api(api), m_mpv(mpv) {}
    ~EngineInTransit() {
        if (m_mpv)
            m_api->terminateDestroy(m_mpv);
    }
    EngineInTransit(const EngineInTransit&) = delete;
    EngineInTransit& operator=(const EngineInTransit&) = delete;
    mpv_handle* take() { return std::exchange(m_mpv, nullptr); }

private:
    const MpvApi* m_api;
    mpv_handle* m_mpv;
};

} // namespace

// Whether the engine being made still has someone to go to.
struct MpvEngine::Creation {
    explicit Creation(MpvEngine* engine) : engine(engine) {}
    std::mutex mutex;
    MpvEngine* engine;
};

MpvEngine::MpvEngine(QObject* parent) : MediaEngine(parent) {
    WhenMpvLoaded(this, [this](const MpvApi* api) { start(api); });
}

MpvEngine::MpvEngine(const MpvApi* api, QObject* parent) : MediaEngine(parent) {
    start(api);
}

void MpvEngine::start(const MpvApi* api) {
    m_api = api;
    if (!m_api) {
        started(nullptr);
        return;
    }
    m_creation = std::make_shared<Creation>(this);
    std::thread([api, creation = m_creation] {
        auto engine = std::make_shared<EngineInTransit>(api, createEngine(*api));
        const std::lock_guard lock(creation->mutex);
        if (!creation->engine)
            return; // ended here, with `engine`
        MpvEngine* receiver = creation->engine;
        QMetaObject::invokeMethod(
            receiver, [receiver, engine] { receiver->started(engine->take()); },
            Qt::QueuedConnection);
    }).detach();
}

void MpvEngine::started(mpv_handle* mpv) {
    m_starting = false;
    m_mpv = mpv;
    if (!m_mpv) {
        if (m_pending)
            failRequest(std::exchange(m_pending, std::nullopt)->token);
        return;
    }
    m_api->setWakeupCallback(m_mpv, &MpvEngine::wakeUp, this);
    // Whatever it said before it could wake us.
    wakeUp(this);
    // What was set while it started.
    if (m_volume)
        setVolume(*m_volume);
    if (m_muted)
        setMuted(*m_muted);
    emit running();
    if (m_pending)
        issueLoad(*std::exchange(m_pending, std::nullopt));
}

MpvEngine::~MpvEngine() {
    if (m_creation) {
        const std::lock_guard lock(m_creation->mutex);
        m_creation->engine = nullptr;
    }
    if (!m_mpv)
        return;
    // After this no wakeup runs; calls already posted die with this object.
    m_api->setWakeupCallback(m_mpv, nullptr, nullptr);
    m_api->terminateDestroy(m_mpv);
}

void MpvEngine::wakeUp(void* context) {
    // Runs on one of the engine's threads: nothing but a note to the GUI thread.
    auto* engine = static_cast<MpvEngine*>(context);
    if (!engine->m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(engine, &MpvEngine::drainEvents, Qt::QueuedConnection);
}

void MpvEngine::open(const QUrl& url, int openTimeoutMs, quint64 token) {
    const Request request{url, openTimeoutMs, token};
    if (m_starting) {
        // Opened as soon as the engine runs, which this starts if nothing has.
        StartLoadingMpv();
        m_pending = request;
        return;
    }
    if (!m_mpv) {
        failRequest(request.token);
        return;
    }
    if (m_loaded || m_draining || !m_unhandled.empty()) {
        // The new file waits until the engine is done with the old one, so that every log
        // line and event in between still belongs to the old one.
        m_pending = request;
        sendStop();
    } else {
        issueLoad(request);
    }
}

void MpvEngine::failRequest(quint64 token, Failure failure) {
    // Said from the event loop, the way any other failure is said, never inside open().
    QMetaObject::invokeMethod(
        this,
        [this, token, failure] {
            emit fileEnded(token, {FileEnd::Reason::Failed, failure});
        },
        Qt::QueuedConnection);
}

void MpvEngine::stop() {
    m_pending.reset();
    sendStop();
}

void MpvEngine::sendStop() {
    if (!m_mpv || !m_loaded || m_loaded->stopSent)
        return;
    m_loaded->stopSent = true;
    const char* args[] = {"stop", nullptr};
    warnIfRefused(m_api->commandAsync(m_mpv, m_loaded->token | kStopReply, args), "stop");
}

void MpvEngine::warnIfRefused(int error, const char* what) const {
    if (error < 0)
        qWarning("The media engine refused %s: %s", what, m_api->errorString(error));
}

void MpvEngine::setPaused(bool paused) {
    m_paused = paused;
    if (!m_mpv)
        return;
    int flag = paused ? 1 : 0;
    warnIfRefused(m_api->setPropertyAsync(m_mpv, 0, "pause", MPV_FORMAT_FLAG, &flag), "pause");
}

void MpvEngine::setVolume(int percent) {
    m_volume = percent;
    if (!m_mpv)
        return;
    double volume = percent;
    warnIfRefused(m_api->setPropertyAsync(m_mpv, 0, "volume", MPV_FORMAT_DOUBLE, &volume),
                  "volume");
}

void MpvEngine::setMuted(bool muted) {
    m_muted = muted;
    if (!m_mpv)
        return;
    int flag = muted ? 1 : 0;
    warnIfRefused(m_api->setPropertyAsync(m_mpv, 0, "mute", MPV_FORMAT_FLAG, &flag), "mute");
}

void MpvEngine::issueLoad(const Request& request) {
    // The engine keeps its pause from file to file; a new file starts as the player wants.
    setPaused(m_paused);
    // Every network wait of this file (connecting, the server's answer, each read) is bounded
    // by its own timeout.
    const double seconds = std::max(request.openTimeoutMs, 1000) / 1000.0;
    const int error =
        sendLoadFile(request.url.toEncoded(), QByteArray::number(seconds, 'f', 1), request.token);
    if (error < 0) {
        // Refused outright, so the engine holds nothing and no reply or end will come for it:
        // it fails at once instead of at the player's open deadline.
        qWarning("The media engine refused to open a file: %s", m_api->errorString(error));
        failRequest(request.token, FailureFromEngineEnd(error, std::nullopt));
        return;
    }
    m_loaded = Loaded{};
    m_loaded->token = request.token;
    m_pausedForCache = false;
    m_bufferPercent = 0;
}

int MpvEngine::sendLoadFile(const QByteArray& url, const QByteArray& networkTimeout,
                            quint64 token) {
    // By name, not by position: libmpv 0.38 made loadfile's third positional argument an
    // insertion index and moved the per-file options to the fourth, so no positional form
    // reads the same on every version of the library a machine may have. Named arguments do.
    auto string = [](const char* text) {
        mpv_node node{};
        node.format = MPV_FORMAT_STRING;
        node.u.string = const_cast<char*>(text);
        return node;
    };
    char* optionNames[] = {const_cast<char*>("network-timeout")};
    mpv_node optionValues[] = {string(networkTimeout.constData())};
    mpv_node_list options{1, optionValues, optionNames};
    mpv_node optionMap{};
    optionMap.format = MPV_FORMAT_NODE_MAP;
    optionMap.u.list = &options;

    char* names[] = {const_cast<char*>("name"), const_cast<char*>("url"),
                     const_cast<char*>("flags"), const_cast<char*>("options")};
    mpv_node values[] = {string("loadfile"), string(url.constData()), string("replace"), optionMap};
    mpv_node_list arguments{4, values, names};
    mpv_node command{};
    command.format = MPV_FORMAT_NODE_MAP;
    command.u.list = &arguments;
    return m_api->commandNodeAsync(m_mpv, token, &command);
}

void MpvEngine::drainEvents() {
    m_drainQueued = false;
    if (!m_mpv)
        return;
    // The engine's log lines do not keep their order with its events: a line written before a
    // file's end may come out after it. So the whole queue is read first, log lines noted for
    // the open file, and then the events are handled knowing all that was said.
    readQueue();
    const bool ends = std::any_of(m_unhandled.cbegin(), m_unhandled.cend(), [](const Event& event) {
        return event.id == MPV_EVENT_END_FILE;
    });
    // Some lines about a file come through another engine (see libraryLogLine()), and nothing
    // orders the two engines' queues: those it holds are read before a file's end is judged.
    if (ends)
        emit endsAhead();
    const std::vector<Event> batch = std::exchange(m_unhandled, {});
    m_draining = true;
    for (const Event& event : batch)
        handleEvent(event);
    m_draining = false;
    if (!m_loaded && m_pending) {
        const Request request = *m_pending;
        m_pending.reset();
        issueLoad(request);
    }
}

void MpvEngine::readLogNow() {
    if (!m_mpv || m_draining)
        return;
    readQueue();
    // Its events wait for their turn on the event loop, in order.
    if (!m_unhandled.empty() && !m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(this, &MpvEngine::drainEvents, Qt::QueuedConnection);
}

void MpvEngine::readQueue() {
    int linesLooked = 0;
    for (;;) {
        const mpv_event* event = m_api->waitEvent(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        if (event->event_id == MPV_EVENT_LOG_MESSAGE && ++linesLooked > kLogLinesLookedPerRead)
            continue;
        if (event->event_id == MPV_EVENT_LOG_MESSAGE) {
            const auto* message = static_cast<const mpv_event_log_message*>(event->data);
            const QString line =
                QString::fromUtf8(boundedView(message->text, kLogLineBytesLooked)).trimmed();
            // FFmpeg's own lines (why a connection failed, what a server answered) reach only
            // the first engine made in the process, whichever engine's file they are about.
            if (qstrncmp(message->prefix, "ffmpeg", 6) == 0)
                emit libraryLogLine(line);
            else
                noteLogLine(line);
            continue;
        }
        m_unhandled.push_back(copyEvent(*event));
    }
}

void MpvEngine::noteLogLine(const QString& line) {
    if (!m_loaded)
        return;
    const std::optional<Failure> failure = FailureFromLogLine(line);
    if (!failure)
        return;
    if (failure->kind == FailureKind::NoAudioOutput)
        m_loaded->audioFailed = true;
    else if (!m_loaded->logged)
        m_loaded->logged = failure;
}

MpvEngine::Event MpvEngine::copyEvent(const mpv_event& source) {
    Event event;
    event.id = source.event_id;
    event.userdata = source.reply_userdata;
    event.error = source.error;
    switch (source.event_id) {
    case MPV_EVENT_COMMAND_REPLY: {
        const auto* reply = static_cast<const mpv_event_command*>(source.data);
        event.entryId = playlistEntryId(reply->result);
        break;
    }
    case MPV_EVENT_START_FILE:
        event.entryId = static_cast<const mpv_event_start_file*>(source.data)->playlist_entry_id;
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(source.data);
        event.endReason = end->reason;
        event.error = end->error;
        event.entryId = end->playlist_entry_id;
        event.insertId = end->playlist_insert_id;
        event.insertCount = end->playlist_insert_num_entries;
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(source.data);
        event.property = QString::fromUtf8(property->name);
        if (property->format == MPV_FORMAT_FLAG)
            event.value = *static_cast<const int*>(property->data) != 0;
        else if (property->format == MPV_FORMAT_INT64)
            event.value = qint64(*static_cast<const int64_t*>(property->data));
        else if (property->format == MPV_FORMAT_DOUBLE)
            event.value = *static_cast<const double*>(property->data);
        else if (property->format == MPV_FORMAT_NODE && qstrcmp(property->name, kMetadata) == 0)
            event.value = titleFromMetadata(*static_cast<const mpv_node*>(property->data));
        break;
    }
    default:
        break;
    }
    return event;
}

void MpvEngine::handleEvent(const Event& event) {
    switch (event.id) {
    case MPV_EVENT_COMMAND_REPLY:
        if (!m_loaded)
            return;
        if (event.userdata == (m_loaded->token | kStopReply)) {
            // A file stopped before the engine began playing it is dropped without a word:
            // it neither starts nor ends. Its events would have come before this reply.
            if (!m_loaded->entryStarted)
                reportEnd({FileEnd::Reason::Stopped, {}}, true);
            return;
        }
        if (event.userdata != m_loaded->token)
            return;
        if (event.error < 0) {
            // The engine would not even take the file: no entry, so no end event will follow.
            const Failure failure = FailureFromEngineEnd(event.error, m_loaded->logged);
            reportEnd({FileEnd::Reason::Failed, failure}, true);
            return;
        }
        m_loaded->entryIds.append(event.entryId);
        return;
    case MPV_EVENT_START_FILE:
        if (m_loaded && m_loaded->entryIds.contains(event.entryId))
            m_loaded->entryStarted = true;
        return;
    case MPV_EVENT_FILE_LOADED:
        if (m_loaded && !m_loaded->endReported)
            emit fileLoaded(m_loaded->token);
        return;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (!m_loaded || m_loaded->endReported)
            return;
        if (m_loaded->audioFailed) {
            // The engine plays on without sound (or ends the file if sound was all there
            // was); a radio without sound is a failure, said as such.
            reportEnd({FileEnd::Reason::Failed, {FailureKind::NoAudioOutput}}, false);
            return;
        }
        // Before the first sample, the start is told once the position moves.
        if (m_loaded->moved)
            emit playbackStarted(m_loaded->token);
        else
            m_loaded->restarted = true;
        return;
    case MPV_EVENT_END_FILE:
        handleEndFile(event);
        return;
    case MPV_EVENT_PROPERTY_CHANGE:
        handleProperty(event);
        return;
    default:
        return;
    }
}

void MpvEngine::handleEndFile(const Event& event) {
    if (!m_loaded || !m_loaded->entryIds.contains(event.entryId))
        return;
    m_loaded->entryIds.removeAll(event.entryId);
    if (event.endReason == MPV_END_FILE_REASON_REDIRECT) {
        // The stream was a playlist the engine reads itself (M3U, PLS...): it goes on with
        // the entries it found in its place, which stand for the same file.
        for (int i = 0; i < event.insertCount; ++i)
            m_loaded->entryIds.append(event.insertId + i);
        if (!m_loaded->entryIds.isEmpty())
            return;
        reportEnd({FileEnd::Reason::Failed, {FailureKind::PlaylistEmpty}}, true);
        return;
    }
    const bool stopped =
        event.endReason == MPV_END_FILE_REASON_STOP || event.endReason == MPV_END_FILE_REASON_QUIT;
    // Of a playlist the engine read itself, it plays the next entry unless told to stop.
    if (!stopped && !m_loaded->stopSent && !m_loaded->entryIds.isEmpty())
        return;
    FileEnd end;
    end.endless = !m_loaded->hasLength;
    if (stopped) {
        end.reason = FileEnd::Reason::Stopped;
    } else if (event.endReason == MPV_END_FILE_REASON_ERROR) {
        end.reason = FileEnd::Reason::Failed;
        const std::optional<Failure> said =
            m_loaded->audioFailed ? Failure{FailureKind::NoAudioOutput} : m_loaded->logged;
        // Named as the failure of a file that never played: whether it had played is the
        // player's to know, and the player takes any failure of a file that played, but for a
        // missing sound device, as the stream breaking off.
        end.failure = FailureFromEngineEnd(event.error, said);
    }
    reportEnd(end, true);
}

void MpvEngine::reportEnd(FileEnd end, bool engineDone) {
    if (!m_loaded)
        return;
    const quint64 token = m_loaded->token;
    const bool alreadyReported = m_loaded->endReported;
    if (engineDone) {
        m_loaded.reset();
    } else {
        // Failed while the engine still holds it (no sound device): it is stopped, and the
        // engine's own end of it, which follows, is not reported again.
        m_loaded->endReported = true;
        sendStop();
    }
    if (!alreadyReported)
        emit fileEnded(token, end);
}

void MpvEngine::handleProperty(const Event& event) {
    if (event.property == QLatin1StringView(kVideoConfigured)) {
        emit videoActiveChanged(event.value.toBool());
        return;
    }
    if (!m_loaded || m_loaded->endReported)
        return;
    if (event.property == QLatin1StringView(kPausedForCache)) {
        const bool starts = event.value.toBool() && !m_pausedForCache;
        m_pausedForCache = event.value.toBool();
        // The fill figure still says how full the cache was while playing: a wait starts
        // from nothing, and the engine's own figure follows.
        if (starts)
            m_bufferPercent = 0;
        emit bufferingChanged(m_loaded->token, m_pausedForCache, m_bufferPercent);
    } else if (event.property == QLatin1StringView(kBufferingState)) {
        m_bufferPercent = int(event.value.toLongLong());
        if (m_pausedForCache)
            emit bufferingChanged(m_loaded->token, true, m_bufferPercent);
    } else if (event.property == QLatin1StringView(kMetadata)) {
        emit titleChanged(m_loaded->token, event.value.toString());
    } else if (event.property == QLatin1StringView(kPosition)) {
        if (!event.value.isValid())
            return;
        const double position = event.value.toDouble();
        const quint64 token = m_loaded->token;
        const auto seconds = qint64(position);
        const bool firstMove = !m_loaded->moved && position > 0;
        const bool nextSecond = seconds != m_loaded->wholeSeconds;
        m_loaded->moved = m_loaded->moved || position > 0;
        m_loaded->wholeSeconds = seconds;
        if (firstMove && m_loaded->restarted)
            emit playbackStarted(token);
        // The player hears of it once a second.
        if (nextSecond)
            emit soundProgressed(token);
    } else if (event.property == QLatin1StringView(kDuration)) {
        // A live ASF stream's header announces no length, and the engine then guesses one
        // from the first packets it got (a few seconds at most on our stations; bench/README.md,
        // "Figures behind the code's choices"). Only a length well past that is a file's own.
        if (event.value.toDouble() >= kShortestFileLengthSeconds)
            m_loaded->hasLength = true;
    }
}

} // namespace tuner
