#include "engine_client/engine_host.h"

#include "host_link/channel.h"
#include "host_link/messages.h"
#include "runtime/program_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tuner {

Q_LOGGING_CATEGORY(lcEngineHost, "tavrello.engine", QtInfoMsg)

namespace {

// How often the host's event loop is asked to answer, and how long it may stay silent before
// it counts as hung: long enough for a machine busy with other work, short enough that the
// user hears of it within a couple of seconds. Until it first answers, a host is still
// starting (loading the engine and the libraries it brings), which on a busy machine takes
// far longer: it counts as hung only once a host that never comes up is plainly broken.
constexpr int kPingEveryMs = 500;
constexpr qint64 kHungAfterMs = 2000;
constexpr qint64 kStartedWithinMs = 15000;

// The host program, installed in the package's library folder.
QString HostProgram() {
    return FindProgramFile(ProgramFileKind::Program,
                           QStringLiteral("../libexec/tavrello-radio/tavrello-engine-host"),
                           QStringLiteral(TUNER_ENGINE_HOST_BUILD_PATH));
}

qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Waits for an ended host on the event loop, and goes once it has reaped it.
class Reaper : public QObject {
public:
    Reaper(pid_t pid, int pidfd, QObject* parent) : QObject(parent), m_pid(pid), m_pidfd(pidfd) {
        auto* exited = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
        connect(exited, &QSocketNotifier::activated, this, [this, exited] {
            if (::waitpid(m_pid, nullptr, WNOHANG) == 0)
                return;
            exited->setEnabled(false);
            deleteLater();
        });
    }
    ~Reaper() override { ::close(m_pidfd); }

private:
    pid_t m_pid;
    int m_pidfd;
};

} // namespace

EngineHost::EngineHost(QObject* parent) : MediaEngine(parent) {
    connect(&m_watch, &QTimer::timeout, this, &EngineHost::checkAnswering);
}

EngineHost::~EngineHost() {
    if (m_pid > 0) {
        delete m_channel;
        // Its sound ends with it. Waiting here for the host to finish dying (letting go of all
        // the engine's libraries) would only hold up the window's own end; it is reaped later, or
        // by the system once the window has gone.
        ::kill(m_pid, SIGKILL);
        if (m_pidfd >= 0 && QCoreApplication::instance())
            new Reaper(m_pid, m_pidfd, QCoreApplication::instance());
        else if (m_pidfd >= 0)
            ::close(m_pidfd);
    }
    if (m_frames)
        ::munmap(m_frames, m_framesBytes);
    if (m_framesFd >= 0)
        ::close(m_framesFd);
}

void EngineHost::start() {
    if (!m_channel)
        launch();
}

bool EngineHost::launch() {
    const QString program = HostProgram();
    int sockets[2];
    if (program.isEmpty() || !host_link::Channel::makePair(sockets)) {
        qCWarning(lcEngineHost, "The engine host could not be started: %s",
                  program.isEmpty() ? "its program is missing" : "no socket pair");
        return false;
    }
    // The host's end goes to the descriptor it looks for; everything else of ours stays here.
    const int hostEnd = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, host_link::kHostSocketFd + 1);
    ::close(sockets[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hostEnd, host_link::kHostSocketFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, host_link::kHostSocketFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray path = QFile::encodeName(program);
    char* const arguments[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(hostEnd);
    if (error != 0) {
        ::close(sockets[0]);
        qCWarning(lcEngineHost, "The engine host could not be started: %s", std::strerror(error));
        return false;
    }
    m_pid = pid;
    m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        m_exited = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_exited, &QSocketNotifier::activated, this, [this] { lose("ended"); });
    }
    m_channel = new host_link::Channel(sockets[0], this);
    connect(m_channel, &host_link::Channel::received, this, &EngineHost::received);
    connect(m_channel, &host_link::Channel::closed, this, [this] { lose("went away"); });
    // What the player set before this host was there.
    m_controls.replayTo(*this);
    shareFrames();
    m_lastAnswerMs = NowMs();
    m_answered = false;
    m_watch.start(kPingEveryMs);
    return true;
}

void EngineHost::sendCommand(const QByteArray& message, int fd) {
    // A host that has stopped reading is found by the watch; what it did not take is lost
    // with it.
    if (m_channel)
        m_channel->send(message, fd);
}

void EngineHost::open(const QUrl& url, int openTimeoutMs, quint64 token) {
    m_openToken = token;
    if (!m_channel && !launch()) {
        // Said from the event loop, as every other end is.
        QMetaObject::invokeMethod(
            this,
            [this, token] {
                if (m_openToken == token) {
                    m_openToken.reset();
                    emit fileEnded(token, {FileEnd::Reason::Failed, {FailureKind::EngineStopped}});
                }
            },
            Qt::QueuedConnection);
        return;
    }
    sendCommand(host_link::Encode(host_link::command::Open{url, openTimeoutMs, token}));
}

void EngineHost::stop() {
    sendCommand(host_link::Encode(host_link::command::Stop{}));
}

void EngineHost::setPaused(bool paused) {
    m_controls.setPaused(paused);
    sendCommand(host_link::Encode(host_link::command::SetPaused{paused}));
}

void EngineHost::setVolume(int percent) {
    percent = std::clamp(percent, 0, 100);
    m_controls.setVolume(percent);
    sendCommand(host_link::Encode(host_link::command::SetVolume{percent}));
}

void EngineHost::setMuted(bool muted) {
    m_controls.setMuted(muted);
    sendCommand(host_link::Encode(host_link::command::SetMuted{muted}));
}

void EngineHost::setFrameSize(QSize size) {
    size = size.boundedTo(QSize(host_link::kMaxFrameSide, host_link::kMaxFrameSide));
    if (size == m_frameSize || size.isEmpty())
        return;
    m_frameSize = size;
    if (m_frames)
        ::munmap(m_frames, m_framesBytes);
    if (m_framesFd >= 0)
        ::close(m_framesFd);
    m_frames = nullptr;
    m_framesFd = -1;
    shareFrames();
}

void EngineHost::shareFrames() {
    if (m_frameSize.isEmpty() || !m_channel)
        return;
    if (m_framesFd < 0) {
        // The window makes the memory and fixes its size for good, so that nothing the host
        // does to it can make the window read past its end.
        m_frameStride = (qsizetype(m_frameSize.width()) * 4 + 63) / 64 * 64;
        m_framesBytes = std::size_t(host_link::kFrameBuffers) * std::size_t(m_frameStride) *
                        std::size_t(m_frameSize.height());
        const int fd = ::memfd_create("tavrello-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0 || ::ftruncate(fd, off_t(m_framesBytes)) != 0 ||
            ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
            if (fd >= 0)
                ::close(fd);
            qCWarning(lcEngineHost, "No memory could be shared for the pictures");
            return;
        }
        void* mapped = ::mmap(nullptr, m_framesBytes, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return;
        }
        m_framesFd = fd;
        m_frames = static_cast<uchar*>(mapped);
    }
    sendCommand(host_link::Encode(host_link::command::UseFrames{
                    m_frameSize.width(), m_frameSize.height(), int(m_frameStride)}),
                m_framesFd);
}

void EngineHost::received(const QByteArray& message, int fd) {
    using namespace host_link;
    if (fd >= 0)
        ::close(fd); // the host has nothing to hand the window
    const std::optional<Event> event = DecodeEvent(message);
    if (!event) {
        lose("said something it never says");
        return;
    }
    m_lastAnswerMs = NowMs();
    m_answered = true;
    if (const auto* e = std::get_if<event::Running>(&*event)) {
        m_engines = e->engines;
        emit running();
    } else if (const auto* e = std::get_if<event::FileLoaded>(&*event)) {
        emit fileLoaded(e->token);
    } else if (const auto* e = std::get_if<event::PlaybackStarted>(&*event)) {
        emit playbackStarted(e->token);
    } else if (const auto* e = std::get_if<event::SoundProgressed>(&*event)) {
        emit soundProgressed(e->token);
    } else if (const auto* e = std::get_if<event::BufferingChanged>(&*event)) {
        emit bufferingChanged(e->token, e->buffering, e->percent);
    } else if (const auto* e = std::get_if<event::TitleChanged>(&*event)) {
        emit titleChanged(e->token, e->title);
    } else if (const auto* e = std::get_if<event::FileEnded>(&*event)) {
        if (m_openToken == e->token)
            m_openToken.reset();
        emit fileEnded(e->token, e->end);
    } else if (const auto* e = std::get_if<event::VideoChanged>(&*event)) {
        emit videoChanged(e->active);
    } else if (const auto* e = std::get_if<event::FrameReady>(&*event)) {
        if (!m_frames)
            return;
        const uchar* picture =
            m_frames + std::size_t(e->buffer) * std::size_t(m_frameStride) * m_frameSize.height();
        const QImage frame = QImage(picture, m_frameSize.width(), m_frameSize.height(),
                                    m_frameStride, QImage::Format_RGB32)
                                 .copy();
        sendCommand(Encode(command::FrameTaken{e->buffer}));
        emit frameReady(frame);
    } else if (const auto* e = std::get_if<event::Log>(&*event)) {
        qCWarning(lcEngineHost).noquote() << e->line;
    }
}

void EngineHost::checkAnswering() {
    if (!m_channel)
        return;
    if (NowMs() - m_lastAnswerMs > (m_answered ? kHungAfterMs : kStartedWithinMs)) {
        lose("stopped answering");
        return;
    }
    sendCommand(host_link::Encode(host_link::command::Ping{++m_pingSerial}));
}

void EngineHost::lose(const char* why) {
    if (m_pid <= 0)
        return;
    qCWarning(lcEngineHost, "The engine host %s", why);
    m_watch.stop();
    // This may run inside the channel's own signal: it is closed now and goes later.
    m_channel->close();
    m_channel->deleteLater();
    m_channel = nullptr;
    ::kill(m_pid, SIGKILL);
    if (m_pidfd >= 0) {
        delete m_exited;
        m_exited = nullptr;
        new Reaper(m_pid, m_pidfd, this);
    }
    m_pid = 0;
    m_pidfd = -1;
    m_engines = 0;
    emit hostEnded();
    if (m_openToken) {
        const quint64 token = *m_openToken;
        m_openToken.reset();
        emit fileEnded(token, {FileEnd::Reason::Failed, {FailureKind::EngineStopped}});
    }
    emit videoChanged(false);
}

} // namespace tuner
