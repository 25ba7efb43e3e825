/*
 * Joins the socket to the engines: decoded commands go to the engine pair, the frame renderer or
 * the connect policy, and their signals go back as encoded events. Events about a file carry its
 * token, so the window can tell which file they concern. A message that cannot be decoded ends the
 * session just as a closed socket does, through windowGone, on which main quits the event loop.
 */
#include "engine_host/host_session.h"

#include "engine/connect_policy.h"
#include "engine/engine_pair.h"
#include "engine/mpv_library.h"
#include "engine_host/frame_renderer.h"
#include "host_link/channel.h"

#include <unistd.h>

namespace tuner {

namespace {

// Inherits the call operator of every lambda given, so std::visit picks the handler by the
// command's type. A command type that no handler accepts fails to compile.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

} // namespace

HostSession::HostSession(int socket, ConnectPolicy& connections, QObject* parent)
    : QObject(parent), m_connections(connections), m_channel(new host_link::Channel(socket, this)),
      m_engines(std::make_unique<EnginePair>()), m_frames(new FrameRenderer(this)) {
    using namespace host_link;
    connect(m_channel, &Channel::received, this, &HostSession::received);
    connect(m_channel, &Channel::closed, this, &HostSession::windowGone);
    connect(m_engines.get(), &EnginePair::engineRunning, this, &HostSession::engineRunning);
    connect(m_engines.get(), &EnginePair::videoChanged, this,
            [this](mpv_handle* source, bool active) {
                // show() may hand over a waiting picture at once, so its FrameReady can go out
                // ahead of this VideoChanged.
                m_frames->show(source, active);
                send(event::VideoChanged{active});
            });
    connect(m_frames, &FrameRenderer::frameReady, this,
            [this](int buffer) { send(event::FrameReady{buffer}); });
    connect(m_engines.get(), &EnginePair::fileLoaded, this,
            [this](quint64 token) { send(event::FileLoaded{token}); });
    connect(m_engines.get(), &EnginePair::playbackStarted, this,
            [this](quint64 token) { send(event::PlaybackStarted{token}); });
    connect(m_engines.get(), &EnginePair::soundProgressed, this,
            [this](quint64 token) { send(event::SoundProgressed{token}); });
    connect(m_engines.get(), &EnginePair::bufferingChanged, this,
            [this](quint64 token, bool buffering, int percent) {
                send(event::BufferingChanged{token, buffering, percent});
            });
    connect(m_engines.get(), &EnginePair::titleChanged, this,
            [this](quint64 token, const QString& title) {
                send(event::TitleChanged{token, title});
            });
    connect(m_engines.get(), &EnginePair::fileEnded, this,
            [this](quint64 token, const FileEnd& end) {
                send(event::FileEnded{token, end});
            });
}

// m_frames is a child object, which QObject's own destructor would delete only after the members,
// m_engines among them, were gone; hence the explicit delete.
HostSession::~HostSession() {
    // The renderers let go of the engines before the engines end.
    delete m_frames;
    m_engines.reset();
}

void HostSession::log(const QString& line) {
    if (m_channel->isOpen())
        send(host_link::event::Log{line});
}

void HostSession::send(const host_link::Event& event) {
    m_channel->send(host_link::Encode(event));
}

void HostSession::engineRunning(const MpvApi* api, mpv_handle* mpv) {
    // attach() can fail to make a renderer and keep the engine for sound only; the engine still
    // counts as running.
    m_frames->attach(api, mpv);
    send(host_link::event::Running{m_engines->runningCount()});
}

// A descriptor that came with the message belongs to this method: each path closes it or passes it
// to useFrames(), which closes it. A negative fd means none came.
void HostSession::received(const QByteArray& message, int fd) {
    using namespace host_link;
    const std::optional<Command> command = DecodeCommand(message);
    if (!command) {
        // The window never sends such a thing: whoever did is not to be served.
        if (fd >= 0)
            ::close(fd);
        m_channel->close();
        emit windowGone();
        return;
    }
    // Only UseFrames has a use for a descriptor. One sent with another command would otherwise
    // stay open for as long as the host runs.
    if (fd >= 0 && !std::holds_alternative<command::UseFrames>(*command)) {
        ::close(fd);
        fd = -1;
    }
    std::visit(Overloaded{
                   [this](const command::Open& open) {
                       // The policy learns the address before the engines do, since their threads
                       // may call the guarded connect() as soon as the file opens, and that asks
                       // this same policy. Stop runs the other way round: engines first, then the
                       // policy forgets.
                       m_connections.handedOver(open.url);
                       m_engines->open(open.url, open.openTimeoutMs, open.token);
                   },
                   [this](const command::Stop&) {
                       m_engines->stop();
                       m_connections.forgetStreams();
                   },
                   [this](const command::SetPaused& set) { m_engines->setPaused(set.paused); },
                   [this](const command::SetVolume& set) { m_engines->setVolume(set.percent); },
                   [this](const command::SetMuted& set) { m_engines->setMuted(set.muted); },
                   [this, fd](const command::UseFrames& use) { m_frames->useFrames(use, fd); },
                   [this](const command::FrameTaken& taken) { m_frames->taken(taken.buffer); },
                   [this](const command::Ping& ping) { send(event::Pong{ping.serial}); },
               },
               *command);
}

} // namespace tuner
