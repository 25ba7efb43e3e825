// The engine host's side of its socket: carries out the window's commands on the engine pair
// and tells the window what the engines say, with their pictures and the host's log lines.
// The window going away (its end of the socket closed) ends the host.
#pragma once

#include "host_link/messages.h"

#include <QObject>
#include <memory>

struct mpv_handle;

namespace tuner {

class ConnectPolicy;
class EnginePair;
class FrameRenderer;
struct MpvApi;

namespace host_link {
class Channel;
}

class HostSession : public QObject {
    Q_OBJECT
public:
    // Speaks over `socket`, taken over here; tells `connections` what each stream's address is.
    HostSession(int socket, ConnectPolicy& connections, QObject* parent = nullptr);
    ~HostSession() override;

    // A line for the window's log (before the socket is there, or after it is gone: dropped).
    void log(const QString& line);

signals:
    // The window has gone: the host has nothing more to do.
    void windowGone();

private:
    void received(const QByteArray& message, int fd);
    void send(const host_link::Event& event);
    void engineRunning(const MpvApi* api, mpv_handle* mpv);

    ConnectPolicy& m_connections;
    host_link::Channel* m_channel;
    std::unique_ptr<EnginePair> m_engines;
    FrameRenderer* m_frames;
};

} // namespace tuner
