// Where the engine may connect. The window hands the engine only addresses it has judged (a
// station of the table, or a ref no more private than the server that named it), but the engine
// follows more by itself: an HTTP redirect inside a stream, an RTSP or MMS server naming another
// address, a name that resolves differently the second time. A connection to the listener's own
// machine or network is let through only to an address and port that a stream the engines play
// now names outright.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QUrl>
#include <mutex>
#include <sys/socket.h>

namespace tuner {

class ConnectPolicy {
public:
    // A stream handed to the engines: when its URL names an address outright (an IP address, or
    // "localhost"), the window judged it, and connections there (at the URL's port, or the
    // ports its scheme uses) are the stream's own. Only the two streams handed over last count:
    // the one playing and the one opening to replace it.
    void handedOver(const QUrl& url);
    // Nothing plays any more: no stream's addresses count.
    void forgetStreams();
    // Whether a connection to `address` may be made: any that is not an internet address (a Unix
    // socket: the sound server), any public one, and the private or local ones of the streams.
    bool allows(const sockaddr* address, socklen_t length) const;

private:
    struct Endpoint {
        QHostAddress address;
        quint16 port;
    };
    mutable std::mutex m_mutex; // the engines' threads ask while the host's own thread changes it
    QList<QList<Endpoint>> m_streams; // the endpoints of each stream, the latest last
};

} // namespace tuner
