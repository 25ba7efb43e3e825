// One end of the socket pair between the window and its engine host: whole messages, each with
// at most one file descriptor beside it, read on the owning thread's event loop and never
// waited for. What cannot be sent at once waits in order for the socket to take it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <deque>

class QSocketNotifier;

namespace tuner::host_link {

class Channel : public QObject {
    Q_OBJECT
public:
    // Takes `socket`, a SOCK_SEQPACKET socket (made non-blocking here), and closes it when done.
    explicit Channel(int socket, QObject* parent = nullptr);
    ~Channel() override;

    // Queues `message` (and a duplicate of `fd`, when given) for the other end. False when the
    // channel is closed, or when more than a few hundred messages already wait: the other end
    // has stopped reading.
    bool send(const QByteArray& message, int fd = -1);
    bool isOpen() const { return m_socket >= 0; }
    // Closes the socket; nothing more is received or sent, and closed() is not emitted.
    void close();

    // Makes a connected pair of sockets for a channel, close-on-exec: false when the system
    // refuses.
    static bool makePair(int sockets[2]);

signals:
    // A message as it came, at most kMaxMessageBytes (a longer one closes the channel); `fd` is
    // the descriptor that came with it, owned by the receiver from now on, or -1.
    void received(const QByteArray& message, int fd);
    // The other end closed its socket (it exited or died), or broke the framing.
    void closed();

private:
    struct Outgoing {
        QByteArray message;
        int fd = -1;
    };
    void readAll();
    void writeQueued();
    void fail();

    int m_socket = -1;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    std::deque<Outgoing> m_queue;
};

} // namespace tuner::host_link
