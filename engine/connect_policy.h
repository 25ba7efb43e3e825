// Where the engine may connect. The window hands the engine only addresses it has judged (a
// station of the table, or a ref no more private than the server that named it), but the engine
// follows more by itself: an HTTP redirect inside a stream, an RTSP or MMS server naming another
// address, a name that resolves differently the second time. A connection to the listener's own
// machine or network is let through only to an address the window handed over itself.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QUrl>
#include <mutex>
#include <sys/socket.h>

namespace tuner {

class ConnectPolicy {
public:
    // Remembers the address a stream's URL names, when it names one outright (an IP address, or
    // "localhost"): the window judged it, so connections there are the stream's own.
    void allowAddressOf(const QUrl& url);
    // Whether a connection to `address` may be made: any that is not an internet address (a Unix
    // socket: the sound server), any public one, and the private or local ones handed over.
    bool allows(const sockaddr* address, socklen_t length) const;

private:
    mutable std::mutex m_mutex; // the engines' threads ask while the host's own thread adds
    QList<QHostAddress> m_handedOver;
};

} // namespace tuner
