// A small HTTP server on 127.0.0.1 for the player's tests: live-ish ASF streams (paced at their
// own bit rate after a short burst, as a radio server sends them), radio streams with in-band
// titles (ICY metadata, as Shoutcast and Icecast send them), fixed answers (playlists, garbage,
// errors), answers held back for a while, and requests that are never answered; over HTTP, or
// over TLS with a certificate the test gives it. It notes every request and every connection
// the client gave up on.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <memory>
#include <optional>

namespace tuner::testing {

class StreamTestServer {
public:
    struct Request {
        QString path;
        QByteArray userAgent;
    };

    StreamTestServer() {
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
    }

    // Connections still open are dropped without telling this (half-destroyed) server.
    ~StreamTestServer() {
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) {
            socket->disconnect();
            socket->abort();
        }
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    // Speaks TLS with this certificate and key (PEM) from now on: every connection's handshake
    // comes first, then HTTP as before.
    bool useTls(const QByteArray& certificatePem, const QByteArray& keyPem) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
        tls.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem));
        if (tls.localCertificate().isNull() || tls.privateKey().isNull())
            return false;
        m_server.tls = tls;
        return true;
    }
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString& path, const QString& scheme = QStringLiteral("http"),
             const QString& host = QStringLiteral("127.0.0.1")) const {
        return QUrl(QStringLiteral("%1://%2:%3%4").arg(scheme, host).arg(port()).arg(path));
    }

    // A file served as a live stream: its header (headerLength()) and about `burstSeconds` of
    // it at once, then the rest at the file's own rate; the connection closes at the end.
    void addStream(const QString& path, const QByteArray& body, double seconds,
                   double burstSeconds = 1.0, const QByteArray& contentType = "video/x-ms-asf") {
        Route& route = m_routes[path];
        route.kind = Kind::Stream;
        route.body = body;
        route.seconds = seconds;
        route.burstSeconds = burstSeconds;
        route.contentType = contentType;
    }
    // A radio stream (MP3, say) with its titles in band, every `metaInterval` bytes of it, as a
    // Shoutcast or Icecast server sends them to a client that asks for them: each title of
    // `titles` with the sound from its second of the stream on (an empty one names none).
    void addIcyStream(const QString& path, const QByteArray& contentType, const QByteArray& body,
                      double seconds, const QList<std::pair<double, QByteArray>>& titles,
                      int metaInterval = 1600, double burstSeconds = 1.0) {
        addStream(path, body, seconds, burstSeconds, contentType);
        Route& route = m_routes[path];
        route.icyTitles = titles;
        route.icyInterval = metaInterval;
    }
    // The stream of `path` stops sending for `stallSeconds` once `afterSeconds` of it were
    // sent after the burst, then goes on at its own rate (no catching up), as a server does
    // whose own source hiccups.
    void stall(const QString& path, double afterSeconds, double stallSeconds) {
        m_routes[path].stallAfter = afterSeconds;
        m_routes[path].stallSeconds = stallSeconds;
    }
    void addText(const QString& path, const QByteArray& contentType, const QByteArray& body,
                 int status = 200) {
        Route& route = m_routes[path];
        route.kind = Kind::Text;
        route.contentType = contentType;
        route.body = body;
        route.status = status;
    }
    // Accepted and read, never answered.
    void addSilent(const QString& path) { m_routes[path].kind = Kind::Silent; }
    // Requests of `path` whose User-Agent starts with `agentPrefix` (all if empty) are answered
    // only after `delayMs`, if the client is still there.
    void holdBack(const QString& path, int delayMs, const QByteArray& agentPrefix = {}) {
        m_routes[path].delayMs = delayMs;
        m_routes[path].delayAgent = agentPrefix;
    }

    // Forgets what was asked and abandoned so far.
    void clearRecords() {
        m_requests.clear();
        m_abandoned.clear();
    }
    QList<Request> requests() const { return m_requests; }
    int requestCount(const QString& path) const {
        int count = 0;
        for (const Request& request : m_requests)
            count += request.path == path;
        return count;
    }
    // How many requests of `path` (from a User-Agent starting with `agentPrefix`) the client
    // gave up before the server had finished answering.
    int abandonedCount(const QString& path, const QByteArray& agentPrefix = {}) const {
        int count = 0;
        for (const Request& request : m_abandoned)
            count += request.path == path && request.userAgent.startsWith(agentPrefix);
        return count;
    }
    int openConnections() const { return m_open; }

    // The length of what comes before a stream's sound: an ASF header (header object and the
    // data object's own header), or an MP3 stream's ID3 tag. It goes out at once, with the
    // burst, and does not count towards the stream's rate.
    static qsizetype headerLength(const QByteArray& stream) {
        // An ID3v2 tag: "ID3", version, flags, then its size in four 7-bit bytes.
        if (stream.size() >= 10 && stream.startsWith("ID3")) {
            qsizetype size = 10 + ((stream[5] & 0x10) ? 10 : 0);
            for (int i = 6; i < 10; ++i)
                size += qsizetype(stream[i] & 0x7f) << (7 * (9 - i));
            return std::min(stream.size(), size);
        }
        // The header object's GUID starts 30 26 B2 75; anything else has no header to keep whole.
        if (stream.size() < 30 || !stream.startsWith("\x30\x26\xb2\x75"))
            return 0;
        const auto headerSize = qFromLittleEndian<quint64>(stream.constData() + 16);
        return std::min<qsizetype>(stream.size(), qsizetype(headerSize) + 50);
    }

private:
    enum class Kind { NotFound, Stream, Text, Silent };
    struct Route {
        Kind kind = Kind::NotFound;
        QByteArray contentType;
        QByteArray body;
        double seconds = 0;
        double burstSeconds = 0;
        double stallAfter = 0;
        double stallSeconds = 0;
        int status = 200;
        int delayMs = 0;
        QByteArray delayAgent;
        QList<std::pair<double, QByteArray>> icyTitles;
        int icyInterval = 0; // an ICY stream's bytes between two titles, 0 for none
    };

    // What the server knows of one connection; lives as long as its socket.
    struct Connection : QObject {
        using QObject::QObject;
        QByteArray request;
        QString path;
        QByteArray userAgent;
        bool answered = false;
        bool finished = false;
    };

    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_open;
            auto* connection = new Connection(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket, connection] { read(socket, connection); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, connection] {
                --m_open;
                if (!connection->finished && !connection->path.isEmpty())
                    m_abandoned.append({connection->path, connection->userAgent});
                socket->deleteLater();
            });
        }
    }

    void read(QTcpSocket* socket, Connection* connection) {
        const QByteArray bytes = socket->readAll();
        if (connection->answered)
            return;
        connection->request.append(bytes);
        const qsizetype end = connection->request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        connection->answered = true;
        const QList<QByteArray> lines = connection->request.left(end).split('\n');
        connection->path = QString::fromLatin1(lines.value(0).trimmed().split(' ').value(1));
        QByteArray agent;
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:"))
                agent = line.mid(11).trimmed();
        connection->userAgent = agent;
        m_requests.append({connection->path, agent});
        const Route route = m_routes.value(connection->path);
        const bool held =
            route.delayMs > 0 && (route.delayAgent.isEmpty() || agent.startsWith(route.delayAgent));
        if (held)
            QTimer::singleShot(route.delayMs, socket, [this, socket, connection, route] {
                respond(socket, connection, route);
            });
        else
            respond(socket, connection, route);
    }

    void respond(QTcpSocket* socket, Connection* connection, const Route& route) {
        switch (route.kind) {
        case Kind::Silent:
            return;
        case Kind::NotFound:
            socket->write("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n"
                          "Connection: close\r\n\r\n<html>Not found</html>");
            connection->finished = true;
            socket->disconnectFromHost();
            return;
        case Kind::Text:
            socket->write("HTTP/1.0 " + QByteArray::number(route.status) +
                          (route.status == 200 ? " OK" : " Error") +
                          "\r\nContent-Type: " + route.contentType +
                          "\r\nContent-Length: " + QByteArray::number(route.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + route.body);
            connection->finished = true;
            socket->disconnectFromHost();
            return;
        case Kind::Stream:
            stream(socket, connection, route);
            return;
        }
    }

    // An ICY metadata block: a length byte counting sixteens, then the text padded with NULs.
    static QByteArray icyBlock(const QByteArray& title) {
        const QByteArray text = "StreamTitle='" + title + "';";
        const qsizetype sixteens = std::min<qsizetype>((text.size() + 15) / 16, 255);
        return char(sixteens) + text.left(sixteens * 16).leftJustified(sixteens * 16, '\0');
    }

    // Paces the stream from a timer owned by the socket: it stops when the client goes.
    void stream(QTcpSocket* socket, Connection* connection, const Route& route) {
        const bool icy = route.icyInterval > 0;
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: " + route.contentType + "\r\n" +
                      (icy ? "icy-name: Test Radio\r\nicy-metaint: " +
                                 QByteArray::number(route.icyInterval) + "\r\n"
                           : QByteArray()) +
                      "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
        const QByteArray data = route.body;
        const qsizetype header = headerLength(data);
        const double bytesPerSecond = (data.size() - header) / std::max(route.seconds, 0.1);
        const qsizetype burst = std::min<qsizetype>(
            data.size(), header + qsizetype(bytesPerSecond * route.burstSeconds));
        QElapsedTimer clock;
        clock.start();
        // Writes the stream's bytes, with a title block after every interval of them when it
        // is an ICY stream: the title due now if it changed, else an empty block.
        struct IcyState {
            qsizetype written = 0; // bytes of the stream so far
            qsizetype inBlock = 0; // bytes since the last title block
            QByteArray said;       // the last title sent
        };
        const auto write = [socket, route, icy, bytesPerSecond,
                            state = std::make_shared<IcyState>()](QByteArray bytes) {
            if (!icy) {
                socket->write(bytes);
                return;
            }
            while (!bytes.isEmpty()) {
                const qsizetype take = std::min(bytes.size(), route.icyInterval - state->inBlock);
                socket->write(bytes.first(take));
                bytes.remove(0, take);
                state->written += take;
                state->inBlock += take;
                if (state->inBlock < route.icyInterval)
                    continue;
                state->inBlock = 0;
                QByteArray due;
                for (const auto& [from, title] : route.icyTitles)
                    if (state->written >= from * bytesPerSecond)
                        due = title;
                // No title yet, or the same one again: an empty block.
                if (due == state->said || due.isEmpty()) {
                    socket->write(QByteArray(1, '\0'));
                    continue;
                }
                socket->write(icyBlock(due));
                state->said = due;
            }
        };
        write(data.left(burst));
        // Seconds of the stream due after the burst, `elapsed` seconds in.
        const auto dueSeconds = [after = route.stallAfter,
                                 gap = route.stallSeconds](double elapsed) {
            if (gap <= 0 || elapsed < after)
                return elapsed;
            return elapsed < after + gap ? after : elapsed - gap;
        };
        auto* pace = new QTimer(socket);
        QObject::connect(
            pace, &QTimer::timeout, socket,
            [socket, connection, pace, data, bytesPerSecond, burst, clock, dueSeconds, write,
             sent = burst]() mutable {
                const qsizetype due = std::min<qsizetype>(
                    data.size(),
                    burst + qsizetype(bytesPerSecond * dueSeconds(clock.elapsed() / 1000.0)));
                if (due > sent) {
                    write(data.mid(sent, due - sent));
                    sent = due;
                }
                if (sent >= data.size()) {
                    pace->stop();
                    connection->finished = true;
                    socket->disconnectFromHost();
                }
            });
        pace->start(50);
    }

    // Hands over a connection once it is ready for HTTP: at once, or after its TLS handshake.
    struct Listener : QTcpServer {
        std::optional<QSslConfiguration> tls; // plain TCP without

        void incomingConnection(qintptr descriptor) override {
            if (!tls)
                return QTcpServer::incomingConnection(descriptor);
            auto* socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            socket->setSslConfiguration(*tls);
            QObject::connect(socket, &QSslSocket::encrypted, this, [this, socket] {
                socket->disconnect(this);
                addPendingConnection(socket);
            });
            QObject::connect(socket, &QSslSocket::errorOccurred, this, [this, socket] {
                socket->disconnect(this);
                socket->abort();
                socket->deleteLater();
            });
            socket->startServerEncryption();
        }
    };

    Listener m_server;
    QHash<QString, Route> m_routes;
    QList<Request> m_requests;
    QList<Request> m_abandoned;
    int m_open = 0;
};

} // namespace tuner::testing
