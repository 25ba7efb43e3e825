/*
 * Moves whole messages, each with an optional descriptor, over a non-blocking socket in the
 * owner's event loop. send() queues a message and tries writeQueued() at once; what the socket
 * does not take stays queued until the write notifier calls writeQueued() again. readAll() empties
 * the socket when the read notifier fires and emits the messages one by one. Both end in fail() on
 * a broken connection, which closes the channel and then reports it, while close() alone stays
 * silent.
 */
#include "host_link/channel.h"

#include "host_link/messages.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tuner::host_link {

namespace {

// Messages that may wait for the other end to read, before it counts as not reading at all.
constexpr std::size_t kMostQueued = 256;

} // namespace

Channel::Channel(int socket, QObject* parent) : QObject(parent), m_socket(socket) {
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    m_readable = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    m_writable = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    // A socket with room counts as writable all the time, so this notifier would keep firing; it
    // is on only while a message waits for room.
    m_writable->setEnabled(false);
    connect(m_readable, &QSocketNotifier::activated, this, &Channel::readAll);
    connect(m_writable, &QSocketNotifier::activated, this, &Channel::writeQueued);
}

Channel::~Channel() {
    close();
}

bool Channel::makePair(int sockets[2]) {
    return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0;
}

void Channel::close() {
    if (m_socket < 0)
        return;
    // The notifiers go off before the descriptor is closed, so they do not watch a number the
    // system may since have given to something else.
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    for (const Outgoing& waiting : m_queue)
        if (waiting.fd >= 0)
            ::close(waiting.fd);
    m_queue.clear();
    ::close(m_socket);
    m_socket = -1;
}

void Channel::fail() {
    close();
    emit closed();
}

bool Channel::send(const QByteArray& message, int fd) {
    if (m_socket < 0 || m_queue.size() >= kMostQueued)
        return false;
    // The duplicate lets the caller close its own descriptor at once; the queue owns the copy
    // until it is sent or dropped.
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd >= 0 && copy < 0)
        return false;
    m_queue.push_back({message, copy});
    // A write error here closes the channel and emits closed() inside this call, and send() still
    // returns true: true means queued, not delivered.
    writeQueued();
    return true;
}

void Channel::writeQueued() {
    while (m_socket >= 0 && !m_queue.empty()) {
        Outgoing& next = m_queue.front();
        iovec part{const_cast<char*>(next.message.constData()), std::size_t(next.message.size())};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (next.fd >= 0) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &next.fd, sizeof(int));
        }
        const ssize_t sent = ::sendmsg(m_socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The socket is full: the message stays at the front, so the order holds when the notifier
        // brings control back here.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writable->setEnabled(true);
            return;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (next.fd >= 0)
            ::close(next.fd);
        // The entry leaves the queue before fail() runs, because close() closes the descriptors
        // still queued and would close this one a second time.
        m_queue.pop_front();
        if (sent < 0) {
            fail();
            return;
        }
    }
    if (m_socket >= 0)
        m_writable->setEnabled(false);
}

void Channel::readAll() {
    // One byte over the limit makes an overlong message show: 8193 bytes fit but fail the size
    // check below, and anything longer sets MSG_TRUNC.
    QByteArray buffer(kMaxMessageBytes + 1, Qt::Uninitialized);
    // A receiver may close the channel from received(), so the socket is checked again before each
    // read.
    while (m_socket >= 0) {
        iovec part{buffer.data(), std::size_t(buffer.size())};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Every descriptor that came is ours to close, but for the one handed on.
        int fd = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                if (fd < 0)
                    fd = received;
                else
                    ::close(received);
            }
        }
        // A read of nothing is the end; a message longer than any the other end may send, or
        // descriptors cut off, is a broken other end.
        if (got <= 0 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || got > kMaxMessageBytes) {
            if (fd >= 0)
                ::close(fd);
            fail();
            return;
        }
        emit received(buffer.first(got), fd);
    }
}

} // namespace tuner::host_link
