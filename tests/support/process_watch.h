// Watching the test's own process, the tuner in it, from threads of their own: every file it (or a
// process it starts) opens, seen by fanotify on every mount of the namespace; every socket it
// binds, listens on or connects with, seen in /proc/net every few milliseconds and matched to its
// own sockets or those of a process it started (the tuner's engine host); and the resident memory
// of both. What the caller does not allow is a finding.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>

namespace tuner::testing {

struct WatchFinding {
    QString kind; // "file", "listen", "bound", "connect"
    QString detail;
};

// How private an address is, in words ("public" when none of the others).
inline QString AddressClass(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also for ::ffff:a.b.c.d
    if (isV4) {
        const auto in = [v4](quint32 net, int bits) {
            return (v4 >> (32 - bits)) == (net >> (32 - bits));
        };
        if (in(0x7F000000, 8) || v4 == 0)
            return QStringLiteral("loopback");
        if (in(0xA9FE0000, 16))
            return QStringLiteral("link-local");
        if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16))
            return QStringLiteral("private network");
        if (in(0x64400000, 10))
            return QStringLiteral("shared address space");
        return QStringLiteral("public");
    }
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6))
        return QStringLiteral("loopback");
    if (address.isLinkLocal())
        return QStringLiteral("link-local");
    if (address.isUniqueLocalUnicast())
        return QStringLiteral("unique local");
    return QStringLiteral("public");
}

// A file of /proc kept open and read again from its start on each call: a watch that opened its
// tables afresh every few milliseconds would flood its own file watch with its own opens.
class ProcFile {
public:
    explicit ProcFile(const char* path) : m_fd(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~ProcFile() {
        if (m_fd >= 0)
            close(m_fd);
    }
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;
    QByteArray readAll() {
        QByteArray text;
        if (m_fd < 0)
            return text;
        char buffer[16384];
        for (off_t at = 0;;) {
            const ssize_t got = pread(m_fd, buffer, sizeof buffer, at);
            if (got <= 0)
                break;
            text.append(buffer, got);
            at += got;
        }
        return text;
    }

private:
    int m_fd;
};

class ProcessWatch {
public:
    // `fileAllowed` judges a path the process opened; `endpointAllowed` an address:port it
    // connected to ("127.0.0.1:53", "[::1]:80"); `listening` holds what listened in the namespace
    // before (those are not the process's, and connections accepted there are the servers').
    // Processes in `notOurs`, and what they start, are the test's helpers, not the tuner's.
    ProcessWatch(std::function<bool(const QString&)> fileAllowed,
                 std::function<bool(const QString&)> endpointAllowed, QSet<QString> listening,
                 QSet<pid_t> notOurs)
        : m_fileAllowed(std::move(fileAllowed)), m_endpointAllowed(std::move(endpointAllowed)),
          m_listening(std::move(listening)), m_notOurs(std::move(notOurs)) {
        m_quit = eventfd(0, EFD_CLOEXEC);
        m_fanotify = fanotify_init(FAN_CLOEXEC | FAN_NONBLOCK | FAN_CLASS_NOTIF,
                                   O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (m_fanotify < 0) {
            m_whyNot =
                QStringLiteral("fanotify_init: %1 (root is needed)").arg(qt_error_string(errno));
            return;
        }
        for (const QString& mount : mountPoints())
            if (fanotify_mark(m_fanotify, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN | FAN_OPEN_EXEC,
                              AT_FDCWD, QFile::encodeName(mount).constData()) == 0)
                m_marked.append(mount);
        if (!m_marked.contains(QStringLiteral("/"))) {
            m_whyNot = QStringLiteral("the root mount could not be watched");
            return;
        }
        m_rssKb = rssNowKb(m_notOurs);
        m_fileThread = std::thread([this] { readOpens(); });
        m_socketThread = std::thread([this] { pollSockets(); });
    }
    ~ProcessWatch() {
        if (m_quit >= 0) {
            const quint64 one = 1;
            [[maybe_unused]] const auto written = write(m_quit, &one, sizeof one);
        }
        if (m_fileThread.joinable())
            m_fileThread.join();
        if (m_socketThread.joinable())
            m_socketThread.join();
        if (m_fanotify >= 0)
            close(m_fanotify);
        if (m_quit >= 0)
            close(m_quit);
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Empty when watching; else why not.
    QString whyNot() const { return m_whyNot; }
    QStringList watchedMounts() const { return m_marked; }

    // What was found since the last call, each once.
    QList<WatchFinding> takeFindings() {
        const std::lock_guard lock(m_mutex);
        m_noted.clear();
        return std::exchange(m_findings, {});
    }
    // Every path the process opened since the last call, allowed or not.
    QStringList takeOpenedPaths() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_opened, {});
    }
    qint64 rssKb() const { return m_rssKb; }
    // The highest resident memory since the last call.
    qint64 takePeakRssKb() { return m_peakKb.exchange(m_rssKb); }

    // The resident memory of this process and of those it started but for `notOurs` (the
    // tuner's engine host counts, the test's servers do not).
    static qint64 rssNowKb(const QSet<pid_t>& notOurs) {
        qint64 total = 0;
        for (const pid_t pid : ourProcesses(notOurs)) {
            ProcFile statm(
                QFile::encodeName(QStringLiteral("/proc/%1/statm").arg(pid)).constData());
            total += std::max<qint64>(rssKbOf(statm.readAll()), 0);
        }
        return total;
    }

    // This process and every process below it, but for `notOurs` and what they started.
    static QList<pid_t> ourProcesses(const QSet<pid_t>& notOurs) {
        QList<pid_t> found;
        QList<pid_t> queue{getpid()};
        while (!queue.isEmpty()) {
            const pid_t pid = queue.takeLast();
            if (notOurs.contains(pid))
                continue;
            found.append(pid);
            const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
            for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                ProcFile children(
                    QFile::encodeName(tasks.filePath(task) + QStringLiteral("/children"))
                        .constData());
                for (const QByteArray& child : children.readAll().split(' '))
                    if (const pid_t childPid = child.trimmed().toInt(); childPid > 0)
                        queue.append(childPid);
            }
        }
        return found;
    }

private:
    static qint64 rssKbOf(const QByteArray& statm) {
        const QList<QByteArray> fields = statm.split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
    }

    static QStringList mountPoints() {
        QFile info(QStringLiteral("/proc/self/mountinfo"));
        QStringList points;
        if (!info.open(QIODevice::ReadOnly))
            return points;
        for (const QByteArray& line : info.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 5)
                continue;
            // Spaces and the like are written as octal escapes.
            QByteArray point = fields[4];
            for (qsizetype at = point.indexOf('\\'); at != -1 && at + 3 < point.size();
                 at = point.indexOf('\\', at + 1))
                point.replace(at, 4, QByteArray(1, char(point.mid(at + 1, 3).toInt(nullptr, 8))));
            if (!points.contains(QString::fromLocal8Bit(point)))
                points.append(QString::fromLocal8Bit(point));
        }
        return points;
    }

    void note(const QString& kind, const QString& detail) {
        const std::lock_guard lock(m_mutex);
        const QString key = kind + u'\n' + detail;
        if (m_noted.contains(key))
            return;
        m_noted.insert(key);
        m_findings.append({kind, detail});
    }

    // Whether `pid` is this process or one it started (and so on down).
    bool isOurs(pid_t pid) {
        const pid_t self = getpid();
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            if (pid == self)
                return true;
            if (m_notOurs.contains(pid))
                return false;
            const auto known = m_parents.constFind(pid);
            pid_t parent = 0;
            if (known != m_parents.cend()) {
                parent = *known;
            } else {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray text = stat.readAll();
                // "pid (name) state ppid ...": the name may hold spaces and parentheses.
                const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
                parent = rest.size() > 1 ? pid_t(rest[1].toInt()) : 0;
                m_parents.insert(pid, parent);
            }
            pid = parent;
        }
        return false;
    }

    void readOpens() {
        alignas(fanotify_event_metadata) char buffer[64 * 1024];
        pollfd fds[] = {{m_fanotify, POLLIN, 0}, {m_quit, POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            const ssize_t length = read(m_fanotify, buffer, sizeof buffer);
            if (length <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                char path[PATH_MAX];
                const QByteArray link =
                    QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(event->fd);
                const ssize_t size = readlink(link.constData(), path, sizeof path - 1);
                close(event->fd);
                if (size <= 0 || !isOurs(event->pid))
                    continue;
                const QString opened = QFile::decodeName(QByteArray(path, size));
                {
                    const std::lock_guard lock(m_mutex);
                    if (m_opened.size() < 100000)
                        m_opened.append(opened);
                }
                if (!m_fileAllowed(opened))
                    note(QStringLiteral("file"), QStringLiteral("opened %1").arg(opened));
            }
        }
    }

    struct SocketRow {
        QString local;
        QString remote;
        QHostAddress remoteAddress;
        int remotePort;
        int state;
        quint64 inode;
    };

    static QHostAddress parseAddress(const QByteArray& hex) {
        QByteArray raw = QByteArray::fromHex(hex);
        // The kernel prints each 32-bit word in the machine's own (little-endian) order.
        for (qsizetype word = 0; word + 4 <= raw.size(); word += 4)
            std::reverse(raw.begin() + word, raw.begin() + word + 4);
        if (raw.size() == 4)
            return QHostAddress(qFromBigEndian<quint32>(raw.constData()));
        Q_IPV6ADDR v6{};
        std::copy_n(raw.constData(), std::min<qsizetype>(raw.size(), 16), v6.c);
        return QHostAddress(v6);
    }
    static QString endpoint(const QHostAddress& address, int port) {
        return address.protocol() == QAbstractSocket::IPv6Protocol
                   ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
                   : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
    }
    static QList<SocketRow> readTable(ProcFile& table) {
        QList<SocketRow> rows;
        const QList<QByteArray> lines = table.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].simplified().split(' ');
            if (f.size() < 10)
                continue;
            const QList<QByteArray> local = f[1].split(':');
            const QList<QByteArray> remote = f[2].split(':');
            const QHostAddress remoteAddress = parseAddress(remote.value(0));
            const int remotePort = remote.value(1).toInt(nullptr, 16);
            rows.append({endpoint(parseAddress(local.value(0)), local.value(1).toInt(nullptr, 16)),
                         endpoint(remoteAddress, remotePort), remoteAddress, remotePort,
                         f[3].toInt(nullptr, 16), f[9].toULongLong()});
        }
        return rows;
    }
    // The inodes of every socket this process and those it started hold (the engine host's
    // connections are the tuner's).
    QSet<quint64> ownSockets() const {
        QSet<quint64> inodes;
        for (const pid_t pid : ourProcesses(m_notOurs)) {
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
            for (const QString& name :
                 fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                // The link's own text ("socket:[123]"): QFileInfo would make a path of it.
                char target[64];
                const ssize_t size = readlink(QFile::encodeName(fds.filePath(name)).constData(),
                                              target, sizeof target - 1);
                const QByteArrayView text(target, std::max<ssize_t>(size, 0));
                if (text.startsWith("socket:[") && text.endsWith("]"))
                    inodes.insert(text.sliced(8, text.size() - 9).toULongLong());
            }
        }
        return inodes;
    }

    void pollSockets() {
        constexpr int kTcpListen = 0x0A;
        pollfd quit{m_quit, POLLIN, 0};
        // A socket already judged is not judged again: known by its two ends, which stay the same
        // from its first row to its last (in TIME_WAIT, with no inode, once it is closed).
        QSet<QString> judged;
        ProcFile tables[] = {ProcFile("/proc/net/tcp"), ProcFile("/proc/net/tcp6"),
                             ProcFile("/proc/net/udp"), ProcFile("/proc/net/udp6")};
        while (poll(&quit, 1, 5) == 0) {
            const qint64 rss = rssNowKb(m_notOurs);
            m_rssKb = rss;
            for (qint64 peak = m_peakKb; rss > peak && !m_peakKb.compare_exchange_weak(peak, rss);)
                ;
            QList<std::pair<QString, QString>> suspects; // (kind, detail) by inode
            QList<quint64> suspectInodes;
            QStringList suspectKeys;
            for (int table = 0; table < 4; ++table) {
                const bool udp = table >= 2;
                for (const SocketRow& row : readTable(tables[table])) {
                    const QString key = row.local + u'>' + row.remote;
                    if (m_listening.contains(row.local) || judged.contains(key))
                        continue;
                    const bool unconnected =
                        row.remotePort == 0 &&
                        (row.remoteAddress == QHostAddress(QHostAddress::AnyIPv4) ||
                         row.remoteAddress == QHostAddress(QHostAddress::AnyIPv6));
                    QString kind, detail;
                    if (!udp && row.state == kTcpListen) {
                        kind = QStringLiteral("listen");
                        detail = QStringLiteral("listens on TCP %1").arg(row.local);
                    } else if (udp && unconnected) {
                        if (row.local.endsWith(u":0"))
                            continue;
                        kind = QStringLiteral("bound");
                        detail = QStringLiteral("bound UDP %1").arg(row.local);
                    } else if (!unconnected && !m_endpointAllowed(row.remote)) {
                        kind = QStringLiteral("connect");
                        detail = QStringLiteral("%1 to %2 (%3)")
                                     .arg(udp ? QStringLiteral("UDP") : QStringLiteral("TCP"),
                                          row.remote, AddressClass(row.remoteAddress));
                    } else {
                        continue;
                    }
                    suspects.append({kind, detail});
                    suspectInodes.append(row.inode);
                    suspectKeys.append(key);
                }
            }
            if (suspects.isEmpty())
                continue;
            const QSet<quint64> own = ownSockets();
            for (qsizetype i = 0; i < suspects.size(); ++i) {
                const quint64 inode = suspectInodes[i];
                // A socket already closed (inode 0: a connection's end in TIME_WAIT) is the
                // process's too: nothing else in the namespace connects anywhere.
                if (inode == 0 || own.contains(inode))
                    note(suspects[i].first, suspects[i].second);
                judged.insert(suspectKeys[i]);
            }
        }
    }

    std::function<bool(const QString&)> m_fileAllowed;
    std::function<bool(const QString&)> m_endpointAllowed;
    QSet<QString> m_listening;
    QSet<pid_t> m_notOurs;
    int m_fanotify = -1;
    int m_quit = -1;
    QString m_whyNot;
    QStringList m_marked;
    std::thread m_fileThread;
    std::thread m_socketThread;
    QHash<pid_t, pid_t> m_parents; // the file thread's alone
    std::mutex m_mutex;
    QList<WatchFinding> m_findings;
    QSet<QString> m_noted;
    QStringList m_opened;
    std::atomic<qint64> m_rssKb{0};
    std::atomic<qint64> m_peakKb{0};
};

} // namespace tuner::testing
