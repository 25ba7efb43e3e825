// The stream resolver against a small HTTP server inside the test (127.0.0.1, a port of its
// own) serving a table of answers: playlists, media, errors, redirects, servers that never
// answer or hang up, and what a hostile playlist may name. The same server stands in, as their
// proxy, for a public server and one on the listener's network, whose refs may lead no further
// in than they are. The resolver's one HTTP request is tested on its own against the same
// server, for its limits; the scope of an address, on its own, for the edges of each range.
// HTTPS servers with certificates the test makes (with openssl) show which ones a fetch trusts.
#include "playlists/playlist_reader.h"
#include "resolver/address_scope.h"
#include "resolver/host_scopes.h"
#include "resolver/playlist_fetch.h"
#include "resolver/stream_resolver.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

using namespace tuner;

namespace {

// A route's answer. `{base}` in a body or header stands for this server's address and
// `{dead}` for a port nobody listens on.
struct Answer {
    enum class Kind {
        Http,        // status, headers, body
        NeverAnswer, // read the request, then say nothing
        HangUp,      // read the request, then close without a word
        Raw,         // `body` as the whole answer, whatever it is
        // A Windows Media server: a "[Reference]" naming the same path with MSWMExt=.asf for
        // every client that is not a media player (NSPlayer), `body` for one that is.
        WindowsMedia,
    };
    Kind kind = Kind::Http;
    int status = 200;
    QByteArray headers = {}; // "Name: value\r\n" lines
    QByteArray body = {};
    int delayMs = 0;
};

Answer Asx(const QByteArray& body) {
    // The content type media servers send for playlists and for ASF streams alike.
    return {Answer::Kind::Http, 200, "Content-Type: video/x-ms-asf\r\n", body, 0};
}

Answer Redirect(const QByteArray& location, int status = 302) {
    return {Answer::Kind::Http, status, "Location: " + location + "\r\n", {}, 0};
}

QByteArray AsfBytes(qsizetype size) {
    // An ASF header object's GUID, then bytes of every value.
    QByteArray bytes = QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c");
    for (qsizetype i = 0; bytes.size() < size; ++i)
        bytes += char(i * 7 % 256);
    return bytes;
}

// `bytes` as gzip writes them (RFC 1952): what a server sends with `Content-Encoding: gzip`.
QByteArray Gzipped(const QByteArray& bytes) {
    const QByteArray zlib = qCompress(bytes, 9).sliced(4); // Qt's length prefix off
    QByteArray gzip("\x1f\x8b\x08\0\0\0\0\0\x02\x03", 10);
    gzip += zlib.sliced(2, zlib.size() - 6); // the raw deflate stream, without zlib's frame
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    for (const quint32 word : {~crc, quint32(bytes.size())})
        for (int shift = 0; shift < 32; shift += 8)
            gzip += char(word >> shift);
    return gzip;
}

// An extended M3U of one-letter relative lines as large as a playlist may be: as many entries
// as the bytes can spell.
QByteArray OneLetterLines() {
    QByteArray lines = "#EXTM3U\n";
    while (lines.size() < kMaxPlaylistBytes)
        lines += "a\n";
    return lines;
}

// A TCP server that speaks TLS with `tls` once it has a certificate.
class MaybeTlsServer : public QTcpServer {
public:
    QSslConfiguration tls;

protected:
    void incomingConnection(qintptr descriptor) override {
        if (tls.localCertificate().isNull())
            return QTcpServer::incomingConnection(descriptor);
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor))
            return delete socket;
        socket->setSslConfiguration(tls);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }
};

class HttpServer : public QObject {
public:
    // HTTPS with `tls`'s certificate and key, when it has them.
    explicit HttpServer(const QSslConfiguration& tls = {}) {
        // A port that was free a moment ago and is closed now: connections to it are refused.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on 127.0.0.1");
        m_deadPort = probe.serverPort();
        probe.close();
        m_server.tls = tls;
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on 127.0.0.1");
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QString base() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_server.tls.localCertificate().isNull() ? "http" : "https")
            .arg(m_server.serverPort());
    }
    QString dead() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_deadPort); }
    quint16 port() const { return m_server.serverPort(); }

    // `{base}`, `{dead}` and `{port}` (this server's) replaced.
    QString expand(QString text) const {
        return text.replace(QStringLiteral("{base}"), base())
            .replace(QStringLiteral("{dead}"), dead())
            .replace(QStringLiteral("{port}"), QString::number(port()));
    }

    void route(const QByteArray& target, const Answer& answer) { m_routes.insert(target, answer); }
    QStringList requests() const { return m_requests; }
    // The header lines of every request, lower case, as "name: value".
    QStringList requestHeaders() const { return m_headers; }
    void clearRequests() {
        m_requests.clear();
        m_headers.clear();
    }

private:
    void serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end == -1)
                return;
            const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
            const QByteArray head = std::exchange(*request, {});
            const QByteArray target = line.value(1);
            const bool mediaPlayer = head.contains("NSPlayer");
            m_requests << QString::fromLatin1(target);
            for (const QByteArray& field : head.left(end).split('\n').mid(1))
                m_headers << QString::fromLatin1(field.trimmed().toLower());
            // The exact target, then the path alone (a media ref's query does not matter).
            Answer answer = m_routes.value(
                target, m_routes.value(target.left(target.indexOf('?')), Answer{.status = 404}));
            if (answer.kind == Answer::Kind::WindowsMedia && !mediaPlayer) {
                const QByteArray path = target.split('?').first();
                answer = {Answer::Kind::Http, 200, "Content-Type: video/x-ms-asf\r\n",
                          "[Reference]\r\nRef1={base}" + path + "?MSWMExt=.asf\r\n", 0};
            }
            if (answer.delayMs > 0)
                QTimer::singleShot(answer.delayMs, socket,
                                   [this, socket, answer] { reply(socket, answer); });
            else
                reply(socket, answer);
        });
    }

    void reply(QTcpSocket* socket, const Answer& answer) {
        const QByteArray body = expand(QString::fromLatin1(answer.body)).toLatin1();
        switch (answer.kind) {
        case Answer::Kind::NeverAnswer:
            return;
        case Answer::Kind::HangUp:
            socket->abort();
            return;
        case Answer::Kind::Raw:
            socket->write(body);
            socket->disconnectFromHost();
            return;
        case Answer::Kind::Http:
        case Answer::Kind::WindowsMedia:
            break;
        }
        const QByteArray reason = answer.status == 200 ? "OK" : "Status";
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " " + reason + "\r\n";
        head += expand(QString::fromLatin1(answer.headers)).toLatin1();
        head +=
            "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(head + body);
        socket->disconnectFromHost();
    }

    MaybeTlsServer m_server;
    quint16 m_deadPort = 0;
    QHash<QByteArray, Answer> m_routes;
    QStringList m_requests;
    QStringList m_headers;
};

// Certificates for 127.0.0.1, made by openssl for this run: a test authority's, and the leaf
// certificates of servers that are trusted, named wrong, expired or signed by themselves.
class TestCertificates {
public:
    bool make() {
        if (!m_dir.isValid())
            return false;
        QFile config(path("openssl.cnf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("[req]\ndistinguished_name = name\n[name]\n"
                     "[authority]\nbasicConstraints = critical, CA:TRUE\n"
                     "keyUsage = critical, keyCertSign\n"
                     "[local]\nsubjectAltName = IP:127.0.0.1\n"
                     "[elsewhere]\nsubjectAltName = DNS:other.example\n"
                     "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n"
                     "new_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                     "policy = any\nx509_extensions = local\n[any]\ncommonName = supplied\n");
        config.close();
        QFile(path("index.txt")).open(QIODevice::WriteOnly);
        QFile serial(path("serial"));
        if (!serial.open(QIODevice::WriteOnly) || serial.write("01\n") != 3)
            return false;
        serial.close();
        const QStringList newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes"};
        const QStringList leaf{"-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key"};
        return openssl(QStringList{"req", "-x509"} + newKey +
                       QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                   "/CN=Test authority", "-extensions", "authority"}) &&
               openssl(QStringList{"req", "-new"} + newKey +
                       QStringList{"-keyout", "leaf.key", "-out", "leaf.csr", "-subj",
                                   "/CN=127.0.0.1"}) &&
               openssl(QStringList{"x509", "-req"} + leaf +
                       QStringList{"-out", "trusted.pem", "-days", "2", "-set_serial", "2",
                                   "-extfile", "openssl.cnf", "-extensions", "local"}) &&
               // Named for another host in both places a name may be (Qt accepts either).
               openssl({"req", "-new", "-key", "leaf.key", "-out", "elsewhere.csr", "-subj",
                        "/CN=other.example"}) &&
               openssl({"x509", "-req", "-in", "elsewhere.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                        "-out", "elsewhere.pem", "-days", "2", "-set_serial", "3", "-extfile",
                        "openssl.cnf", "-extensions", "elsewhere"}) &&
               openssl({"ca", "-batch", "-notext", "-cert", "ca.pem", "-keyfile", "ca.key", "-in",
                        "leaf.csr", "-out", "expired.pem", "-startdate", "20200101000000Z",
                        "-enddate", "20200102000000Z"}) &&
               openssl(QStringList{"req", "-x509", "-key", "leaf.key", "-out", "self-signed.pem",
                                   "-days", "2", "-subj", "/CN=127.0.0.1", "-extensions", "local"});
    }

    QSslCertificate authority() const { return certificate("ca.pem"); }
    // A server's side of TLS with the leaf certificate `file`.
    QSslConfiguration server(const char* file) const {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate(file));
        QFile key(path("leaf.key"));
        if (key.open(QIODevice::ReadOnly))
            tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        return tls;
    }

private:
    QString path(const char* file) const { return m_dir.filePath(QString::fromLatin1(file)); }
    QSslCertificate certificate(const char* file) const {
        QFile pem(path(file));
        return pem.open(QIODevice::ReadOnly) ? QSslCertificate(&pem) : QSslCertificate();
    }
    bool openssl(const QStringList& arguments) const {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.setEnvironment(QProcess::systemEnvironment()
                               << "OPENSSL_CONF=" + path("openssl.cnf"));
        process.start(QStringLiteral("openssl"), arguments);
        if (!process.waitForFinished(20000) || process.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(arguments.join(u' ')),
                     process.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
};

// A server that answers whatever comes in plain HTTP at once: on an https:// address, a server
// that speaks no TLS.
class PlainAnswerServer : public QObject {
public:
    PlainAnswerServer() {
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on 127.0.0.1");
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->write("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            }
        });
    }
    QString base() const {
        return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
};

// Sends what is asked of the hosts the test server stands in for to that server, as an HTTP
// proxy: it sees the whole address ("GET http://192.0.2.10/x.asx") and answers from its routes.
class StandInProxy : public QNetworkProxyFactory {
public:
    StandInProxy(QStringList hosts, quint16 port) : m_hosts(std::move(hosts)), m_port(port) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        if (m_hosts.contains(query.peerHostName()))
            return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

private:
    QStringList m_hosts;
    quint16 m_port;
};

// Where the stand-ins are: addresses that count as public (documentation ranges) and one on the
// listener's network, none of which this machine needs to have.
const QByteArray kPublicServer = "http://192.0.2.10";
const QByteArray kOtherPublicServer = "http://198.51.100.20";
const QByteArray kLanServer = "http://10.9.9.9";

QString HostOf(const QByteArray& server) {
    return QUrl(QString::fromLatin1(server)).host();
}

const char* KindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::HostNotFound:
        return "HostNotFound";
    case FailureKind::ConnectionRefused:
        return "ConnectionRefused";
    case FailureKind::TimedOut:
        return "TimedOut";
    case FailureKind::CertificateRejected:
        return "CertificateRejected";
    case FailureKind::HttpError:
        return "HttpError";
    case FailureKind::PlaylistUnreadable:
        return "PlaylistUnreadable";
    case FailureKind::PlaylistEmpty:
        return "PlaylistEmpty";
    case FailureKind::PlaylistLoop:
        return "PlaylistLoop";
    case FailureKind::PlaylistTooLarge:
        return "PlaylistTooLarge";
    case FailureKind::TooManyRedirects:
        return "TooManyRedirects";
    case FailureKind::NoStream:
        return "NoStream";
    case FailureKind::AddressRefused:
        return "AddressRefused";
    case FailureKind::FormatNotSupported:
        return "FormatNotSupported";
    case FailureKind::NoAudioOutput:
        return "NoAudioOutput";
    case FailureKind::ConnectionLost:
        return "ConnectionLost";
    case FailureKind::EngineStopped:
        return "EngineStopped";
    case FailureKind::Unknown:
        return "Unknown";
    }
    return "?";
}

// "<kind>", or "<kind> <status>" when the failure carries an HTTP status.
QString Described(const Failure& failure) {
    QString text = QLatin1String(KindName(failure.kind));
    if (failure.httpStatus != 0)
        text += u' ' + QString::number(failure.httpStatus);
    return text;
}

QString Described(const FetchResult& result) {
    switch (result.kind) {
    case FetchResult::Kind::Media:
        return QStringLiteral("Media ") + result.url.toString();
    case FetchResult::Kind::Playlist:
        return QStringLiteral("Playlist ") + result.url.toString();
    case FetchResult::Kind::Elsewhere:
        return QStringLiteral("Elsewhere ") + result.url.toString();
    case FetchResult::Kind::OutOfRequests:
        return QStringLiteral("OutOfRequests ") + result.url.toString();
    case FetchResult::Kind::Failed:
        break;
    }
    return QStringLiteral("Failed ") + Described(result.failure);
}

// What the resolver tells its log (which host, which address, why) while one of these lives,
// kept instead of printed.
class ResolverLog {
public:
    ResolverLog() : m_previous(qInstallMessageHandler(&ResolverLog::handle)) { s_current = this; }
    ~ResolverLog() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    ResolverLog(const ResolverLog&) = delete;
    ResolverLog& operator=(const ResolverLog&) = delete;

    const QStringList& lines() const { return m_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtInfoMsg && qstrcmp(context.category, lcResolver().categoryName()) == 0)
            s_current->m_lines << text;
        else
            s_current->m_previous(type, context, text);
    }

    static inline ResolverLog* s_current = nullptr;
    QtMessageHandler m_previous;
    QStringList m_lines;
};

// Log lines that hold a control character: a terminal's escape sequence, a forged line.
QStringList WithControls(const QStringList& lines) {
    QStringList found;
    for (const QString& line : lines)
        if (std::ranges::any_of(line, [](QChar c) {
                return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
            }))
            found << line;
    return found;
}

// One line per entry: "title: url @ms | url @ms".
QStringList Describe(const QList<PlaybackEntry>& entries) {
    QStringList lines;
    for (const PlaybackEntry& entry : entries) {
        QStringList candidates;
        for (const PlaybackCandidate& candidate : entry.candidates)
            candidates << QStringLiteral("%1 @%2")
                              .arg(candidate.url.toString())
                              .arg(candidate.openTimeoutMs);
        lines << (entry.title.isEmpty() ? QString() : entry.title + QStringLiteral(": ")) +
                     candidates.join(QStringLiteral(" | "));
    }
    return lines;
}

// What a resolver reported: the entries described, or "failed <kind>[ <HTTP status>]".
QStringList Reported(const QSignalSpy& resolved, const QSignalSpy& failed) {
    if (!resolved.isEmpty()) {
        // A resolution cut at the caps says so after its entries.
        QStringList entries = Describe(resolved.first().first().value<QList<PlaybackEntry>>());
        if (resolved.first().at(1).toBool())
            entries << QStringLiteral("(cut)");
        return entries;
    }
    if (!failed.isEmpty())
        return {QStringLiteral("failed ") + Described(failed.first().first().value<Failure>())};
    return {};
}

QStringList MmsCandidates(const QString& hostAndPath) {
    return {QStringLiteral("mmsh://%1 @3500 | mmst://%1 @3500 | rtsp://%1 @3500").arg(hostAndPath)};
}

// A "[Reference]" of as many mms:// refs as a playlist's bytes hold.
QByteArray RefFlood() {
    QByteArray flood = "[Reference]\r\n";
    for (int n = 1; flood.size() < kMaxPlaylistBytes - 64; ++n)
        flood +=
            "Ref" + QByteArray::number(n) + "=mms://10.0.0.1:" + QByteArray::number(n) + "/\r\n";
    return flood;
}

constexpr int kTestFetchTimeoutMs = 1000;
constexpr int kTestTotalTimeoutMs = 5000;

} // namespace

class StreamResolverTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Failures' details are checked in the log, whatever the environment's logging rules.
        QLoggingCategory::setFilterRules(QStringLiteral("tavrello.resolver.info=true"));
        const QByteArray asx = "<asx version=\"3.0\">";
        m_server.route("/stream.asf", Asx(AsfBytes(64 * 1024)));
        m_server.route("/one.asx", Asx(asx + "<title>One</title><entry><title>Station One</title>"
                                             "<ref href=\"{base}/stream.asf\"/></entry></asx>"));
        m_server.route(
            "/mms.asx",
            Asx(asx + "<entry><ref href=\"mms://radio.example:8080/live\"/></entry></asx>"));
        // A PHP script's answer: a warning first, a ref straight under <asx>, bare "&".
        m_server.route("/live-asx.php?q=953&from=list",
                       Asx("<br />\n<b>Notice</b>: Undefined index: fmt<br />\n" + asx +
                           "<ref href=\"{base}/stream.asf?id=953&fmt=wma\"/></asx>"));
        m_server.route("/outer.asx",
                       Asx(asx + "<entry><ref href=\"mms://a.example/first\"/></entry>"
                                 "<entryref href=\"inner.asx\"/>"
                                 "<entry><ref href=\"mms://c.example/last\"/></entry></asx>"));
        m_server.route("/inner.asx",
                       Asx(asx +
                           "<entry><title>Inner</title><ref href=\"{base}/stream.asf\"/>"
                           "</entry><entry><ref href=\"mms://b.example/second\"/></entry></asx>"));
        // Alternatives: a dead server first, then one that answers, then fallbacks that are
        // kept without being fetched (the file: one dropped).
        m_server.route(
            "/fallback.asx",
            Asx(asx + "<entry><ref href=\"{dead}/gone.asf\"/><ref href=\"{base}/stream.asf\"/>"
                      "<ref href=\"mms://backup.example/live\"/><ref href=\"{base}/never.asf\"/>"
                      "<ref href=\"file:///etc/passwd\"/></entry></asx>"));
        m_server.route("/self.asx",
                       Asx(asx + "<entry><ref href=\"{base}/self.asx\"/></entry></asx>"));
        m_server.route("/ping.asx",
                       Asx(asx + "<entry><ref href=\"{base}/pong.asx\"/></entry></asx>"));
        m_server.route("/pong.asx",
                       Asx(asx + "<entry><ref href=\"{base}/ping.asx\"/></entry></asx>"));
        // Windows paths, file: and schemes the resolver does not follow, at most as many
        // refs an entry as are tried.
        m_server.route(
            "/local.asx",
            Asx(asx +
                "<entry><ref href=\"file:///etc/passwd\"/><ref href=\"C:\\x\"/>"
                "<ref href=\"C:/x\"/><ref href=\"\\\\host\\share\\x\"/></entry>"
                "<entry><ref href=\"smb://host/share\"/>"
                "<ref href=\"javascript:alert(1)\"/><ref href=\"data:audio/mpeg;base64,AAAA\"/>"
                "<ref href=\"dvd://1\"/><ref href=\"ftp://ftp.example/a.mp3\"/>"
                "<ref href=\"srt://127.0.0.1:19351?mode=listener\"/></entry>"
                "<entryref href=\"smb://host/list.asx\"/></asx>"));
        // Refs without a scheme in a playlist fetched over HTTP, from a playlist in a folder.
        m_server.route("/lists/url108.asx",
                       Asx(asx + "<entry><ref href=\"../live/e05.asf\"/></entry>"
                                 "<entry><ref href=\"/live/e05.asf?b=1\"/></entry></asx>"));
        m_server.route("/live/e05.asf", Asx(AsfBytes(8 * 1024)));
        m_server.route("/plain.m3u",
                       {Answer::Kind::Http, 200, "Content-Type: audio/x-mpegurl\r\n",
                        "#EXTM3U\n#EXTINF:-1,Bound to a port\nsrt://127.0.0.1:19351?mode=listener\n"
                        "#EXTINF:-1,Served\n{base}/stream.asf\n",
                        0});
        m_server.route("/station.pls",
                       {Answer::Kind::Http, 200, "Content-Type: audio/x-scpls\r\n",
                        "[playlist]\nFile1=file:///etc/passwd\nFile2=mms://radio.example/pls\n"
                        "Title2=From PLS\nNumberOfEntries=1\n",
                        0});
        // "Cafés" in Latin-1 is valid GB18030 too: only the server's word tells.
        m_server.route(
            "/latin1.asx",
            {Answer::Kind::Http, 200, "Content-Type: video/x-ms-asf; charset=\"ISO-8859-1\"\r\n",
             asx + "<title>Caf\xE9s</title><ref href=\"mms://radio.example/cafe\"/></asx>", 0});
        m_server.route("/wms", {.kind = Answer::Kind::WindowsMedia, .body = AsfBytes(8 * 1024)});
        // Caps: thousands of mms:// entries; one entry of thousands of refs; more refs than
        // are tried before the one that would play.
        QByteArray flood = asx;
        for (int n = 1; flood.size() < kMaxPlaylistBytes - 64; ++n)
            flood += "<entry><ref href=\"mms://10.0.0.1:" + QByteArray::number(n) + "/\"/></entry>";
        m_server.route("/flood.asx", Asx(flood + "</asx>"));
        m_server.route("/flood.txt", Asx(RefFlood()));
        QByteArray pastTheCap = asx + "<entry>";
        for (int n = 0; n < kMaxEntryRefs; ++n)
            pastTheCap += "<ref href=\"file:///x" + QByteArray::number(n) + "\"/>";
        m_server.route("/past-the-cap.asx",
                       Asx(pastTheCap + "<ref href=\"mms://radio.example/live\"/></entry></asx>"));
        m_server.route("/mixed.asx",
                       Asx(asx + "<entry><ref href=\"file:///etc/passwd\"/></entry>"
                                 "<entry><ref href=\"{base}/stream.asf\"/></entry></asx>"));
        m_server.route("/garbage.asx",
                       Asx(QByteArray::fromHex("00ff13a7") + AsfBytes(4096).mid(16)));
        m_server.route("/broken.asx", Asx(asx + "\n<entry>\n<title>Cut</title>\n<ref hr"));
        m_server.route("/empty.asx", Asx(asx + "<title>Off air</title></asx>"));
        m_server.route("/error.asx", {Answer::Kind::Http, 500, {}, "oops", 0});
        m_server.route("/silent.asx", {.kind = Answer::Kind::NeverAnswer});
        m_server.route("/hangup.asx", {.kind = Answer::Kind::HangUp});
        m_server.route("/loop", Redirect("/loop"));
        for (int hop = 1; hop < 7; ++hop)
            m_server.route("/hop" + QByteArray::number(hop),
                           Redirect("/hop" + QByteArray::number(hop + 1), 301));
        m_server.route("/hop7", Redirect("{base}/one.asx"));
        m_server.route("/to-mms", Redirect("mms://radio.example/live"));
        m_server.route("/to-file", Redirect("file:///etc/passwd"));
        QByteArray huge = asx + "<entry><ref href=\"mms://radio.example/live\"/></entry>";
        huge += "<!--" + QByteArray(1024 * 1024, 'x') + "--></asx>";
        m_server.route("/huge.asx", Asx(huge));
        m_server.route("/huge.asf", Asx(AsfBytes(4 * 1024 * 1024)));
        m_server.route("/reference", Asx("[Reference]\r\nRef1={base}/stream.asf?MSWMExt=.asf\r\n"
                                         "Ref2=mms://radio.example/live\r\n"));
        // An old Shoutcast server: not HTTP at all.
        m_server.route(
            "/icy",
            {Answer::Kind::Raw, 200, {}, "ICY 200 OK\r\nicy-name: Old\r\n\r\n\xff\xfb\x90\x00", 0});
        for (int level = 1; level < 5; ++level)
            m_server.route("/deep" + QByteArray::number(level) + ".asx",
                           Asx(asx + "<entryref href=\"deep" + QByteArray::number(level + 1) +
                               ".asx\"/></asx>"));
        m_server.route("/deep5.asx",
                       Asx(asx + "<entry><ref href=\"{base}/stream.asf\"/></entry></asx>"));
        // Each entry's first two refs are gone (404): three requests an entry.
        QByteArray many = asx;
        for (int n = 1; n <= kMaxPlaylistEntries; ++n) {
            const QByteArray number = QByteArray::number(n);
            many += "<entry><ref href=\"{base}/gone.asf?a=" + number +
                    "\"/><ref href=\"{base}/gone.asf?b=" + number +
                    "\"/><ref href=\"{base}/stream.asf?n=" + number + "\"/></entry>";
        }
        m_server.route("/many.asx", Asx(many + "</asx>"));
        m_server.route("/nowhere", {Answer::Kind::Http, 302, {}, {}, 0});
        // The stand-ins: what a public server, a second one and one on the listener's network
        // serve, and a playlist on loopback naming loopback by name and the listener's network.
        QNetworkProxyFactory::setApplicationProxyFactory(new StandInProxy(
            {HostOf(kPublicServer), HostOf(kOtherPublicServer), HostOf(kLanServer)},
            m_server.port()));
        const QByteArray pub = kPublicServer;
        m_server.route(pub + "/stream.asf", Asx(AsfBytes(64 * 1024)));
        m_server.route(pub + "/one.asx",
                       Asx(asx + "<entry><ref href=\"/stream.asf\"/></entry></asx>"));
        m_server.route(
            pub + "/to-loopback.asx",
            Asx(asx + "<entry><ref href=\"{base}/stream.asf\"/></entry>"
                      "<entry><ref href=\"http://[::1]:{port}/stream.asf\"/></entry>"
                      "<entry><ref href=\"http://[::ffff:127.0.0.1]:{port}/stream.asf\"/></entry>"
                      "<entry><ref href=\"http://0.0.0.0:{port}/stream.asf\"/></entry>"
                      "<entry><ref href=\"http://169.254.169.254/latest/meta-data/\"/></entry>"
                      "</asx>"));
        m_server.route(pub + "/to-lan.asx",
                       Asx(asx + "<entry><ref href=\"http://10.1.2.3/a.asf\"/>"
                                 "<ref href=\"http://172.16.0.1/b.asf\"/>"
                                 "<ref href=\"http://192.168.1.1/c.asf\"/>"
                                 "<ref href=\"http://100.64.0.1/d.asf\"/>"
                                 "<ref href=\"http://[fd00::1]/e.asf\"/></entry></asx>"));
        m_server.route(pub + "/rtsp-mms-lan.asx",
                       Asx(asx + "<entry><ref href=\"rtsp://192.168.1.20/live\"/></entry>"
                                 "<entry><ref href=\"mms://10.1.2.3/radio\"/></entry></asx>"));
        m_server.route(
            pub + "/to-localhost.asx",
            Asx(asx + "<entry><ref href=\"http://localhost:{port}/stream.asf\"/></entry></asx>"));
        m_server.route(pub + "/unresolvable.asx",
                       Asx(asx + "<entry><ref href=\"mms://radio.invalid/live\"/></entry></asx>"));
        m_server.route(pub + "/entryref-local.asx",
                       Asx(asx + "<entryref href=\"{base}/one.asx\"/></asx>"));
        m_server.route(pub + "/fallbacks.asx",
                       Asx(asx + "<entry><ref href=\"{base}/stream.asf\"/>"
                                 "<ref href=\"/stream.asf\"/><ref href=\"mms://192.168.0.7/x\"/>"
                                 "<ref href=\"mms://radio.invalid/y\"/>"
                                 "<ref href=\"mms://198.51.100.20/live\"/></entry></asx>"));
        m_server.route(pub + "/redirect-local", Redirect("{base}/one.asx"));
        m_server.route(pub + "/redirect-mms-local", Redirect("mms://127.0.0.1/live"));
        m_server.route(pub + "/hop", Redirect(kOtherPublicServer + "/hop"));
        m_server.route(kOtherPublicServer + "/hop", Redirect(kLanServer + "/lan.asx"));
        m_server.route(kLanServer + "/lan.asx",
                       Asx(asx + "<entry><ref href=\"mms://192.168.1.5/radio\"/></entry>"
                                 "<entry><ref href=\"{base}/stream.asf\"/></entry></asx>"));
        m_server.route("/redirect-lan", Redirect(kLanServer + "/lan.asx"));
        m_server.route("/local-refs.asx",
                       Asx(asx + "<entry><ref href=\"http://localhost:{port}/stream.asf\"/></entry>"
                                 "<entry><ref href=\"mms://192.168.1.5/radio\"/></entry></asx>"));
        m_server.route("/slow.asx",
                       {Answer::Kind::Http,
                        200,
                        {},
                        asx + "<entry><ref href=\"mms://slow.example/late\"/></entry></asx>",
                        300});
        // The same 256 KiB of one-letter lines, plain and in 300-odd bytes of gzip sent though
        // the fetch asked for the playlist as it is.
        m_server.route("/letters.m3u", {Answer::Kind::Http, 200,
                                        "Content-Type: audio/x-mpegurl\r\n", OneLetterLines(), 0});
        m_server.route("/letters.m3u.gz",
                       {Answer::Kind::Http, 200,
                        "Content-Type: audio/x-mpegurl\r\nContent-Encoding: gzip\r\n",
                        Gzipped(OneLetterLines()), 0});
        // Control characters percent-encoded in the refs: a terminal title set, the screen
        // cleared, a line feed before a forged line.
        m_server.route("/escapes.asx",
                       Asx(asx + "<entry><ref href=\"{base}/%1B]0;Owned%07.asf\"/>"
                                 "<ref href=\"file:///x%0A2026-01-01 forged line\"/>"
                                 "<ref href=\"{base}/stream.asf\"/></entry></asx>"));

        // The HTTPS servers, each with a certificate of its own, all under the test's authority
        // but the one that signed its own.
        QVERIFY2(m_certificates.make(), "openssl could not make the test's certificates");
        for (const auto& [name, file] : {std::pair{"trusted", "trusted.pem"},
                                         {"elsewhere", "elsewhere.pem"},
                                         {"expired", "expired.pem"},
                                         {"self-signed", "self-signed.pem"}}) {
            auto server = std::make_unique<HttpServer>(m_certificates.server(file));
            QVERIFY(!server->base().startsWith(u"http:"));
            server->route("/one.asx",
                          Asx(asx + "<title>One</title><ref href=\"stream.asf\"/></asx>"));
            server->route("/stream.asf", Asx(AsfBytes(8 * 1024)));
            m_secure.emplace(QString::fromLatin1(name), std::move(server));
        }
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(m_certificates.authority());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    // `{base}` and `{dead}` of the plain server, `{trusted}` and the like of the secure ones.
    QString expanded(const QString& text) const {
        QString result = m_server.expand(text);
        for (const auto& [name, server] : m_secure)
            result.replace(u'{' + name + u'}', server->base());
        return result.replace(QStringLiteral("{no-tls}"), m_noTls.base());
    }

    void resolvesAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QString>("logged");       // a line the resolver's log must hold
        QTest::addColumn<QStringList>("requests"); // what the server was asked, in order

        const QString media = QStringLiteral("{base}/stream.asf @10000");
        const QString refusedFile =
            QStringLiteral("refused file:///etc/passwd: not a network address");
        QTest::newRow("playlist to media")
            << "{base}/one.asx" << QStringList{"Station One: " + media} << QString()
            << QStringList{"/one.asx", "/stream.asf"};
        QTest::newRow("mms ref: three transports")
            << "{base}/mms.asx" << MmsCandidates("radio.example:8080/live") << QString()
            << QStringList{"/mms.asx"};
        QTest::newRow("script with a query")
            << "{base}/live-asx.php?q=953&from=list"
            << QStringList{"{base}/stream.asf?id=953&fmt=wma @10000"} << QString()
            << QStringList{"/live-asx.php?q=953&from=list", "/stream.asf?id=953&fmt=wma"};
        QTest::newRow("entryref spliced in place")
            << "{base}/outer.asx"
            << (MmsCandidates("a.example/first") + QStringList{"Inner: " + media} +
                MmsCandidates("b.example/second") + MmsCandidates("c.example/last"))
            << QString() << QStringList{"/outer.asx", "/inner.asx", "/stream.asf"};
        QTest::newRow("first ref dead, second alive, rest kept")
            << "{base}/fallback.asx"
            << QStringList{media + " | " + MmsCandidates("backup.example/live").first() +
                           " | {base}/never.asf @10000"}
            << m_server.dead().mid(7) + " refused the connection"
            << QStringList{"/fallback.asx", "/stream.asf"};
        QTest::newRow("playlist naming itself")
            << "{base}/self.asx" << QStringList{"failed PlaylistLoop"}
            << "playlist {base}/self.asx leads back to itself (a loop)" << QStringList{"/self.asx"};
        QTest::newRow("two playlists naming each other")
            << "{base}/ping.asx" << QStringList{"failed PlaylistLoop"}
            << "playlist {base}/ping.asx leads back to itself (a loop)"
            << QStringList{"/ping.asx", "/pong.asx"};
        QTest::newRow("local paths and other schemes refused")
            << "{base}/local.asx" << QStringList{"failed AddressRefused"} << refusedFile
            << QStringList{"/local.asx"};
        QTest::newRow("refused entry beside a good one")
            << "{base}/mixed.asx" << QStringList{media} << refusedFile
            << QStringList{"/mixed.asx", "/stream.asf"};
        // Binary bytes are no playlist: the engine gets the address and reports the format.
        QTest::newRow("binary garbage as playlist")
            << "{base}/garbage.asx" << QStringList{"{base}/garbage.asx @10000"} << QString()
            << QStringList{"/garbage.asx"};
        QTest::newRow("broken ASX")
            << "{base}/broken.asx" << QStringList{"failed PlaylistUnreadable"}
            << "playlist {base}/broken.asx cannot be read" << QStringList{"/broken.asx"};
        QTest::newRow("empty ASX")
            << "{base}/empty.asx" << QStringList{"failed PlaylistEmpty"}
            << "playlist {base}/empty.asx names nothing to play" << QStringList{"/empty.asx"};
        QTest::newRow("404") << "{base}/missing.asx" << QStringList{"failed HttpError 404"}
                             << "{base}/missing.asx answered HTTP 404"
                             << QStringList{"/missing.asx"};
        QTest::newRow("500") << "{base}/error.asx" << QStringList{"failed HttpError 500"}
                             << "{base}/error.asx answered HTTP 500" << QStringList{"/error.asx"};
        QTest::newRow("refused port")
            << "{dead}/x.asx" << QStringList{"failed ConnectionRefused"}
            << m_server.dead().mid(7) + " refused the connection" << QStringList{};
        QTest::newRow("host that does not resolve")
            << "http://nosuchhost.invalid/x.asx" << QStringList{"failed HostNotFound"}
            << "nosuchhost.invalid: no such host" << QStringList{};
        QTest::newRow("server that never answers")
            << "{base}/silent.asx" << QStringList{"failed TimedOut"}
            << m_server.base().mid(7) + " did not answer" << QStringList{"/silent.asx"};
        // Taking the connection and closing it unanswered looks to Qt just like answering in
        // something other than HTTP (an old Shoutcast's "ICY 200 OK"), which the engine
        // speaks: both go to the engine.
        QTest::newRow("server that hangs up")
            << "{base}/hangup.asx" << QStringList{"{base}/hangup.asx @10000"} << QString()
            << QStringList{"/hangup.asx"};
        QTest::newRow("redirect to itself")
            << "{base}/loop" << QStringList{"failed TooManyRedirects"}
            << "redirects from {base}/loop go round in a loop" << QStringList{"/loop"};
        QTest::newRow("five redirects followed")
            << "{base}/hop3" << QStringList{"Station One: " + media} << QString()
            << QStringList{"/hop3", "/hop4", "/hop5", "/hop6", "/hop7", "/one.asx", "/stream.asf"};
        QTest::newRow("more than five redirects")
            << "{base}/hop1" << QStringList{"failed TooManyRedirects"}
            << "more than 5 redirects from {base}/hop1"
            << QStringList{"/hop1", "/hop2", "/hop3", "/hop4", "/hop5", "/hop6"};
        QTest::newRow("redirect to mms") << "{base}/to-mms" << MmsCandidates("radio.example/live")
                                         << QString() << QStringList{"/to-mms"};
        QTest::newRow("redirect to a file")
            << "{base}/to-file" << QStringList{"failed AddressRefused"} << refusedFile
            << QStringList{"/to-file"};
        QTest::newRow("huge playlist")
            << "{base}/huge.asx" << QStringList{"failed PlaylistTooLarge"}
            << "playlist {base}/huge.asx is larger than 256 KiB" << QStringList{"/huge.asx"};
        QTest::newRow("huge media") << "{base}/huge.asf" << QStringList{"{base}/huge.asf @10000"}
                                    << QString() << QStringList{"/huge.asf"};
        // Its MSWMExt=.asf ref is MMS over HTTP first, the address itself after, neither
        // fetched; the mms:// ref's transports follow.
        QTest::newRow("[Reference] file")
            << "{base}/reference"
            << QStringList{"mmsh" + m_server.base().mid(4) + "/stream.asf?MSWMExt=.asf @3500 | " +
                           "{base}/stream.asf?MSWMExt=.asf @10000 | " +
                           MmsCandidates("radio.example/live").first()}
            << QString() << QStringList{"/reference"};
        QTest::newRow("not HTTP at all")
            << "{base}/icy" << QStringList{"{base}/icy @10000"} << QString() << QStringList{"/icy"};
        QTest::newRow("four playlists deep")
            << "{base}/deep2.asx" << QStringList{media} << QString()
            << QStringList{"/deep2.asx", "/deep3.asx", "/deep4.asx", "/deep5.asx", "/stream.asf"};
        QTest::newRow("five playlists deep")
            << "{base}/deep1.asx" << QStringList{"failed PlaylistUnreadable"}
            << "playlists nested more than 4 deep at {base}/deep5.asx"
            << QStringList{"/deep1.asx", "/deep2.asx", "/deep3.asx", "/deep4.asx", "/deep5.asx"};
        // Every ref of it is sniffed: the requests run out in the 11th entry, and what was
        // found by then plays.
        QStringList firstTen;
        QStringList asked32{"/many.asx"};
        for (int n = 1; n <= 11; ++n) {
            if (n <= 10)
                firstTen << QStringLiteral("{base}/stream.asf?n=%1 @10000").arg(n);
            asked32 << QStringLiteral("/gone.asf?a=%1").arg(n);
            if (n <= 10)
                asked32 << QStringLiteral("/gone.asf?b=%1").arg(n)
                        << QStringLiteral("/stream.asf?n=%1").arg(n);
        }
        QTest::newRow("more requests than a resolution may make")
            << "{base}/many.asx" << firstTen
            << "more than 32 requests following {base}/gone.asf?b=11" << asked32;
        QTest::newRow("relative refs against the playlist's address")
            << "{base}/lists/url108.asx"
            << QStringList{"{base}/live/e05.asf @10000", "{base}/live/e05.asf?b=1 @10000"}
            << QString() << QStringList{"/lists/url108.asx", "/live/e05.asf", "/live/e05.asf?b=1"};
        // The engine is handed streams only: the M3U's srt:// is refused here, not opened.
        QTest::newRow("M3U read, its srt:// refused")
            << "{base}/plain.m3u" << QStringList{"Served: " + media}
            << "refused srt://127.0.0.1:19351?mode=listener: not a network address"
            << QStringList{"/plain.m3u", "/stream.asf"};
        QTest::newRow("PLS read, its file: refused")
            << "{base}/station.pls"
            << QStringList{"From PLS: " + MmsCandidates("radio.example/pls").first()} << refusedFile
            << QStringList{"/station.pls"};
        QTest::newRow("the server's charset")
            << "{base}/latin1.asx"
            << QStringList{"Cafés: " + MmsCandidates("radio.example/cafe").first()} << QString()
            << QStringList{"/latin1.asx"};
        // Asked for again, it would answer the same "[Reference]" (a loop): MMS over HTTP
        // is what it streams to.
        QTest::newRow("server answering by who asks")
            << "{base}/wms"
            << QStringList{"mmsh" + m_server.base().mid(4) + "/wms?MSWMExt=.asf @3500 | " +
                           "{base}/wms?MSWMExt=.asf @10000"}
            << QString() << QStringList{"/wms"};
        QStringList flooded;
        for (int n = 1; n <= 10; ++n)
            flooded << MmsCandidates(QStringLiteral("10.0.0.1:%1/").arg(n));
        flooded << "mmsh://10.0.0.1:11/ @3500 | mmst://10.0.0.1:11/ @3500"
                << "(cut)";
        QTest::newRow("thousands of entries: the first candidates")
            << "{base}/flood.asx" << flooded << "32 candidates found: 5 entries after them dropped"
            << QStringList{"/flood.asx"};
        QStringList eightRefs;
        for (int n = 1; n <= kMaxEntryRefs; ++n)
            eightRefs << MmsCandidates(QStringLiteral("10.0.0.1:%1/").arg(n));
        QTest::newRow("thousands of refs: the first tried")
            << "{base}/flood.txt"
            << QStringList{eightRefs.join(QStringLiteral(" | ")), QStringLiteral("(cut)")}
            << "an entry names more than 8 refs: only the first 8 are tried"
            << QStringList{"/flood.txt"};
        QTest::newRow("the playable ref past the cap")
            << "{base}/past-the-cap.asx" << QStringList{"failed PlaylistTooLarge"}
            << "an entry names more than 8 refs: only the first 8 are tried"
            << QStringList{"/past-the-cap.asx"};
        // Sixteen entries are tried, each a path nobody serves; the rest were never read.
        QTest::newRow("256 KiB of one-letter lines")
            << "{base}/letters.m3u" << QStringList{"failed PlaylistTooLarge"}
            << "playlist {base}/letters.m3u names more than 16 entries: only the first 16 are "
               "played"
            << QStringList{"/letters.m3u", "/a"};
        // Not inflated, on the GUI thread or anywhere: not asked for, never read.
        QTest::newRow("compressed, though asked for as it is")
            << "{base}/letters.m3u.gz" << QStringList{"failed FormatNotSupported"}
            << "{base}/letters.m3u.gz answered in gzip, which was not asked for"
            << QStringList{"/letters.m3u.gz"};
        // Escapes decode to control characters: logged as escapes of their own.
        QTest::newRow("control characters in the address")
            << "{base}/x%1B%5B2J%0Aforged.asx" << QStringList{"failed HttpError 404"}
            << "{base}/x\\x1b[2J\\x0aforged.asx answered HTTP 404"
            << QStringList{"/x%1B%5B2J%0Aforged.asx"};
        QTest::newRow("control characters in refs")
            << "{base}/escapes.asx" << QStringList{media}
            << "refused file:///x\\x0a2026-01-01 forged line: not a network address"
            << QStringList{"/escapes.asx", "/%1B]0;Owned%07.asf", "/stream.asf"};
        // An address holding "%2" is not taken for a place to fill in.
        QTest::newRow("a place holder in the address")
            << "{base}/100%252.asx" << QStringList{"failed HttpError 404"}
            << "{base}/100%2.asx answered HTTP 404" << QStringList{"/100%252.asx"};
        QTest::newRow("mms address")
            << "mms://hosti.example:8080/" << MmsCandidates("hosti.example:8080/") << QString()
            << QStringList{};
        QTest::newRow("rtsp address")
            << "rtsp://x.example/live" << QStringList{"rtsp://x.example/live @10000"} << QString()
            << QStringList{};
        QTest::newRow("mmsh address")
            << "mmsh://x.example/live" << QStringList{"mmsh://x.example/live @10000"} << QString()
            << QStringList{};
        QTest::newRow("file address")
            << "file:///etc/passwd" << QStringList{"failed AddressRefused"} << refusedFile
            << QStringList{};
    }
    void resolvesAddresses() {
        QFETCH(QString, address);
        QFETCH(QStringList, reported);
        QFETCH(QString, logged);
        QFETCH(QStringList, requests);
        checkResolution(address, reported, logged.isEmpty() ? QStringList() : QStringList{logged},
                        requests);
    }

    // A ref or a redirect from the network may lead no further in than the server that sent
    // it: public < the listener's network < the listener's machine. The stand-in servers'
    // addresses are asked for as whole addresses (through the proxy), the test server's own
    // as paths.
    void refsLeadNoFurtherInThanTheirServer_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QStringList>("logged"); // lines the resolver's log must hold
        QTest::addColumn<QStringList>("requests");

        const QString pub = QString::fromLatin1(kPublicServer);
        const QString otherPub = QString::fromLatin1(kOtherPublicServer);
        const QString lan = QString::fromLatin1(kLanServer);
        const auto refused = [](const QString& ref, const char* to, const char* from,
                                const QString& server) {
            return QStringLiteral("refused %1: a %2 address, named by a %3 server (%4)")
                .arg(ref, QLatin1String(to), QLatin1String(from), HostOf(server.toLatin1()));
        };
        const auto redirectRefused = [](const QString& from, const QString& to, const char* scope) {
            return QStringLiteral("refused the redirect from %1 to %2: a %3 address from a public "
                                  "server")
                .arg(from, to, QLatin1String(scope));
        };
        QTest::newRow("public playlist, refs on its own server")
            << pub + "/one.asx" << QStringList{pub + "/stream.asf @10000"} << QStringList{}
            << QStringList{pub + "/one.asx", pub + "/stream.asf"};
        QTest::newRow("public playlist naming loopback and link-local")
            << pub + "/to-loopback.asx" << QStringList{"failed AddressRefused"}
            << QStringList{refused("{base}/stream.asf", "local", "public", pub),
                           refused("http://[::1]:{port}/stream.asf", "local", "public", pub),
                           refused("http://[::ffff:127.0.0.1]:{port}/stream.asf", "local", "public",
                                   pub),
                           refused("http://0.0.0.0:{port}/stream.asf", "local", "public", pub),
                           refused("http://169.254.169.254/latest/meta-data/", "local", "public",
                                   pub)}
            << QStringList{pub + "/to-loopback.asx"};
        QTest::newRow("public playlist naming the listener's network")
            << pub + "/to-lan.asx" << QStringList{"failed AddressRefused"}
            << QStringList{refused("http://10.1.2.3/a.asf", "private", "public", pub),
                           refused("http://172.16.0.1/b.asf", "private", "public", pub),
                           refused("http://192.168.1.1/c.asf", "private", "public", pub),
                           refused("http://100.64.0.1/d.asf", "private", "public", pub),
                           refused("http://[fd00::1]/e.asf", "private", "public", pub)}
            << QStringList{pub + "/to-lan.asx"};
        QTest::newRow("rtsp and mms refs to the listener's network")
            << pub + "/rtsp-mms-lan.asx" << QStringList{"failed AddressRefused"}
            << QStringList{refused("rtsp://192.168.1.20/live", "private", "public", pub),
                           refused("mms://10.1.2.3/radio", "private", "public", pub)}
            << QStringList{pub + "/rtsp-mms-lan.asx"};
        QTest::newRow("a name that resolves to loopback")
            << pub + "/to-localhost.asx" << QStringList{"failed AddressRefused"}
            << QStringList{refused("http://localhost:{port}/stream.asf", "local", "public", pub)}
            << QStringList{pub + "/to-localhost.asx"};
        QTest::newRow("a name that does not resolve")
            << pub + "/unresolvable.asx" << QStringList{"failed HostNotFound"}
            << QStringList{"radio.invalid: no such host"} << QStringList{pub + "/unresolvable.asx"};
        QTest::newRow("entryref to a playlist on loopback")
            << pub + "/entryref-local.asx" << QStringList{"failed AddressRefused"}
            << QStringList{refused("{base}/one.asx", "local", "public", pub)}
            << QStringList{pub + "/entryref-local.asx"};
        // The first ref is skipped, the second plays, and of the fallbacks behind it only the
        // public one is kept.
        QTest::newRow("refused alternatives and fallbacks dropped")
            << pub + "/fallbacks.asx"
            << QStringList{pub + "/stream.asf @10000 | " +
                           MmsCandidates("198.51.100.20/live").first()}
            << QStringList{refused("{base}/stream.asf", "local", "public", pub),
                           refused("mms://192.168.0.7/x", "private", "public", pub)}
            << QStringList{pub + "/fallbacks.asx", pub + "/stream.asf"};
        QTest::newRow("redirect from a public server to loopback")
            << pub + "/redirect-local" << QStringList{"failed AddressRefused"}
            << QStringList{redirectRefused(pub + "/redirect-local", "{base}/one.asx", "local")}
            << QStringList{pub + "/redirect-local"};
        QTest::newRow("redirect from a public server to mms on loopback")
            << pub + "/redirect-mms-local" << QStringList{"failed AddressRefused"}
            << QStringList{redirectRefused(pub + "/redirect-mms-local", "mms://127.0.0.1/live",
                                           "local")}
            << QStringList{pub + "/redirect-mms-local"};
        // Checked at each hop: the public one is followed, the next is not.
        QTest::newRow("redirects public to public, then to the listener's network")
            << pub + "/hop" << QStringList{"failed AddressRefused"}
            << QStringList{redirectRefused(otherPub + "/hop", lan + "/lan.asx", "private")}
            << QStringList{pub + "/hop", otherPub + "/hop"};
        QTest::newRow("a playlist on the listener's network: its network, not loopback")
            << lan + "/lan.asx" << MmsCandidates("192.168.1.5/radio")
            << QStringList{refused("{base}/stream.asf", "local", "private", lan)}
            << QStringList{lan + "/lan.asx"};
        QTest::newRow("a playlist on loopback may name anything")
            << "{base}/local-refs.asx"
            << (QStringList{"http://localhost:{port}/stream.asf @10000"} +
                MmsCandidates("192.168.1.5/radio"))
            << QStringList{} << QStringList{"/local-refs.asx", "/stream.asf"};
        // The player's own address (the table's local relay is one) is the user's: named by a
        // name that has to be looked up, its playlist leads to loopback.
        QTest::newRow("the user's own address, by name")
            << "http://localhost:{port}/one.asx"
            << QStringList{"Station One: {base}/stream.asf @10000"} << QStringList{}
            << QStringList{"/one.asx", "/stream.asf"};
        QTest::newRow("the user's own address, redirected to the listener's network")
            << "{base}/redirect-lan" << MmsCandidates("192.168.1.5/radio")
            << QStringList{refused("{base}/stream.asf", "local", "private", lan)}
            << QStringList{"/redirect-lan", lan + "/lan.asx"};
    }
    void refsLeadNoFurtherInThanTheirServer() {
        QFETCH(QString, address);
        QFETCH(QStringList, reported);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, requests);
        checkResolution(address, reported, logged, requests);
    }

    // Where an address leads, at the edges of each range and in each of its forms.
    void addressesCountByWhereTheyLead_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("scope");
        // clang-format off
        const struct {
            const char* address;
            const char* scope;
        } rows[] = {
            // address                                  scope
            {"0.0.0.0",                                 "local"},
            {"0.255.255.255",                           "local"},
            {"1.0.0.0",                                 "public"},
            {"126.255.255.255",                         "public"},
            {"127.0.0.0",                               "local"},
            {"127.255.255.255",                         "local"},
            {"128.0.0.0",                               "public"},
            {"169.253.255.255",                         "public"},
            {"169.254.0.0",                             "local"},
            {"169.254.255.255",                         "local"},
            {"169.255.0.0",                             "public"},
            {"9.255.255.255",                           "public"},
            {"10.0.0.0",                                "private"},
            {"10.255.255.255",                          "private"},
            {"11.0.0.0",                                "public"},
            {"172.15.255.255",                          "public"},
            {"172.16.0.0",                              "private"},
            {"172.31.255.255",                          "private"},
            {"172.32.0.0",                              "public"},
            {"192.167.255.255",                         "public"},
            {"192.168.0.0",                             "private"},
            {"192.168.255.255",                         "private"},
            {"192.169.0.0",                             "public"},
            {"100.63.255.255",                          "public"},
            {"100.64.0.0",                              "private"},
            {"100.127.255.255",                         "private"},
            {"100.128.0.0",                             "public"},
            {"192.0.2.1",                               "public"},
            {"203.0.113.7",                             "public"},
            {"::",                                      "local"},
            {"::1",                                     "local"},
            {"::2",                                     "public"},
            {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "public"},
            {"fe80::",                                  "local"},
            {"fe80::1%lo",                              "local"},
            {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "local"},
            {"fec0::",                                  "private"},
            {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "private"},
            {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "public"},
            {"fc00::",                                  "private"},
            {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "private"},
            {"ff02::1",                                 "public"},
            {"2001:db8::1",                             "public"},
            {"::ffff:127.0.0.1",                        "local"},
            {"::ffff:0.0.0.0",                          "local"},
            {"::ffff:169.254.1.1",                      "local"},
            {"::ffff:10.0.0.1",                         "private"},
            {"::ffff:172.16.0.1",                       "private"},
            {"::ffff:192.168.1.1",                      "private"},
            {"::ffff:100.64.0.1",                       "private"},
            {"::ffff:192.0.2.1",                        "public"},
        };
        // clang-format on
        for (const auto& row : rows)
            QTest::newRow(row.address)
                << QString::fromLatin1(row.address) << QString::fromLatin1(row.scope);
    }
    void addressesCountByWhereTheyLead() {
        QFETCH(QString, address);
        QFETCH(QString, scope);
        const QHostAddress parsed(address);
        QVERIFY(!parsed.isNull());
        QCOMPARE(ScopeName(ScopeOf(parsed)), scope);
    }

    // A name counts by all it resolves to: as a ref by its most private address, as the server
    // a ref came from by its least private one.
    void aNameSpansTheScopesOfItsAddresses_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("leastPrivate"); // empty: no span at all
        QTest::addColumn<QString>("mostPrivate");
        QTest::newRow("none") << QStringList{} << QString() << QString();
        QTest::newRow("one public") << QStringList{"192.0.2.1"} << "public"
                                    << "public";
        QTest::newRow("public and loopback") << QStringList{"192.0.2.1", "127.0.0.1"} << "public"
                                             << "local";
        QTest::newRow("loopback first, then the listener's network")
            << QStringList{"::1", "10.0.0.2"} << "private"
            << "local";
        QTest::newRow("the listener's network and public IPv6")
            << QStringList{"192.168.0.2", "2001:db8::2"} << "public"
            << "private";
        QTest::newRow("both loopbacks") << QStringList{"127.0.0.1", "::1"} << "local"
                                        << "local";
    }
    void aNameSpansTheScopesOfItsAddresses() {
        QFETCH(QStringList, addresses);
        QFETCH(QString, leastPrivate);
        QFETCH(QString, mostPrivate);
        QList<QHostAddress> parsed;
        for (const QString& address : addresses)
            parsed.append(QHostAddress(address));
        const std::optional<ScopeSpan> span = SpanOf(parsed);
        QCOMPARE(span.has_value(), !leastPrivate.isEmpty());
        if (span) {
            QCOMPARE(ScopeName(span->leastPrivate), leastPrivate);
            QCOMPARE(ScopeName(span->mostPrivate), mostPrivate);
        }
    }

    // A secure server is trusted only with a certificate for its name, valid now, from an
    // authority the system trusts (the test adds its own); a certificate refused says so, and a
    // handshake that fails for another reason is a server that sent nothing to play.
    void securePlaylistsNeedATrustedCertificate_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QString>("logged"); // a line the resolver's log must hold

        QTest::newRow("trusted") << "{trusted}/one.asx"
                                 << QStringList{"One: {trusted}/stream.asf @10000"} << QString();
        QTest::newRow("signed by itself")
            << "{self-signed}/one.asx" << QStringList{"failed CertificateRejected"}
            << "{self-signed}: certificate not trusted: The certificate is self-signed, and "
               "untrusted";
        QTest::newRow("for another name")
            << "{elsewhere}/one.asx" << QStringList{"failed CertificateRejected"}
            << "{elsewhere}: certificate not trusted: The host name did not match any of the "
               "valid hosts for this certificate";
        QTest::newRow("expired") << "{expired}/one.asx" << QStringList{"failed CertificateRejected"}
                                 << "{expired}: certificate not trusted: The certificate has "
                                    "expired";
        QTest::newRow("no TLS spoken")
            << "{no-tls}/one.asx" << QStringList{"failed NoStream"} << QString();
    }
    void securePlaylistsNeedATrustedCertificate() {
        QFETCH(QString, address);
        QFETCH(QStringList, reported);
        QFETCH(QString, logged);

        ResolverLog log;
        StreamResolver resolver;
        resolver.setTimeouts(kTestFetchTimeoutMs, kTestTotalTimeoutMs);
        QSignalSpy resolved(&resolver, &StreamResolver::resolved);
        QSignalSpy failed(&resolver, &StreamResolver::failed);
        resolver.resolve(expanded(address));
        QTRY_COMPARE_WITH_TIMEOUT(resolved.count() + failed.count(), 1, kTestTotalTimeoutMs + 1000);

        for (QString& line : reported)
            line = expanded(line);
        QCOMPARE(Reported(resolved, failed), reported);
        // The authority as the log names it: host and port, without the scheme.
        logged = expanded(logged).remove(QStringLiteral("https://"));
        if (!logged.isEmpty())
            QVERIFY2(log.lines().contains(logged), qPrintable(log.lines().join(u'\n')));
    }

    // Every request asks for the body as it is, so that Qt inflates nothing; a server that
    // compresses it anyway is refused before any of it is read.
    void refusesEncodingsItDidNotAskFor_data() {
        QTest::addColumn<QByteArray>("encoding"); // the answer's Content-Encoding
        QTest::addColumn<QString>("result");

        const QString playlist = QStringLiteral("Playlist {base}/encoded");
        const QString refused = QStringLiteral("Failed FormatNotSupported");
        QTest::newRow("none") << QByteArray() << playlist;
        QTest::newRow("identity") << QByteArray("identity") << playlist;
        QTest::newRow("Identity, spaced") << QByteArray(" Identity ") << playlist;
        QTest::newRow("gzip") << QByteArray("gzip") << refused;
        QTest::newRow("GZIP") << QByteArray("GZIP") << refused;
        QTest::newRow("x-gzip") << QByteArray("x-gzip") << refused;
        QTest::newRow("deflate") << QByteArray("deflate") << refused;
        QTest::newRow("br") << QByteArray("br") << refused;
        QTest::newRow("zstd") << QByteArray("zstd") << refused;
        QTest::newRow("gzip after identity") << QByteArray("identity, gzip") << refused;
    }
    void refusesEncodingsItDidNotAskFor() {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, result);

        const QByteArray m3u = "#EXTM3U\n#EXTINF:-1,Encoded\nhttp://a.example/\n";
        const bool compressed = result.startsWith(u"Failed");
        QByteArray headers = "Content-Type: audio/x-mpegurl\r\n";
        if (!encoding.isEmpty())
            headers += "Content-Encoding: " + encoding + "\r\n";
        m_server.route("/encoded",
                       {Answer::Kind::Http, 200, headers, compressed ? Gzipped(m3u) : m3u, 0});

        ResolverLog log;
        QNetworkAccessManager network;
        HostScopes scopes;
        PlaylistFetch fetch(network, scopes, {kTestFetchTimeoutMs, kMaxPlaylistBytes, 5, 32});
        QSignalSpy finished(&fetch, &PlaylistFetch::finished);
        m_server.clearRequests();
        fetch.start(QUrl(m_server.expand(QStringLiteral("{base}/encoded"))));
        QVERIFY(finished.wait(kTestFetchTimeoutMs + 2000));

        const auto fetched = finished.first().first().value<FetchResult>();
        QCOMPARE(Described(fetched), m_server.expand(result));
        QCOMPARE(fetched.body, compressed ? QByteArray() : m3u);
        const QStringList asked = m_server.requestHeaders().filter(QStringLiteral("encoding"));
        QCOMPARE(asked, QStringList{"accept-encoding: identity"});
    }

    // However long a resolution's steps take, it ends within the total time.
    void totalTimeBoundsTheResolution() {
        ResolverLog log;
        StreamResolver resolver;
        resolver.setTimeouts(3000, 500);
        QSignalSpy resolved(&resolver, &StreamResolver::resolved);
        QSignalSpy failed(&resolver, &StreamResolver::failed);
        resolver.resolve(m_server.expand(QStringLiteral("{base}/silent.asx")));
        QVERIFY(failed.wait(2000));
        QCOMPARE(Reported(resolved, failed), QStringList{"failed TimedOut"});
        QCOMPARE(log.lines(), QStringList{"nothing playable found within 0.5 s"});
    }

    // One request, redirects followed, against each of its limits.
    void aFetchKeepsToItsLimits_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<int>("maxRedirects");
        QTest::addColumn<int>("maxRequests");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("bodyBytes"); // -1: not counted
        QTest::addColumn<int>("requests");

        const int kib256 = int(kMaxPlaylistBytes);
        const int emptyAsx =
            int(QByteArrayView("<asx version=\"3.0\"><title>Off air</title></asx>").size());
        // address                        timeout  bytes  redir  reqs  result  body  requests
        QTest::newRow("media: the first bytes tell") << "{base}/stream.asf" << 1000 << kib256 << 5
                                                     << 32 << "Media {base}/stream.asf" << 0 << 1;
        QTest::newRow("a playlist under the cap, whole")
            << "{base}/empty.asx" << 1000 << 1024 << 5 << 32 << "Playlist {base}/empty.asx"
            << emptyAsx << 1;
        QTest::newRow("over the cap: one byte more, to tell")
            << "{base}/huge.asx" << 1000 << 1024 << 5 << 32 << "Playlist {base}/huge.asx" << 1025
            << 1;
        QTest::newRow("as many redirects as allowed")
            << "{base}/hop6" << 1000 << kib256 << 2 << 32 << "Playlist {base}/one.asx" << -1 << 3;
        QTest::newRow("one redirect too many")
            << "{base}/hop5" << 1000 << kib256 << 2 << 32 << "Failed TooManyRedirects" << -1 << 3;
        QTest::newRow("requests run out on the way")
            << "{base}/hop5" << 1000 << kib256 << 5 << 2 << "OutOfRequests {base}/hop7" << -1 << 2;
        QTest::newRow("no request left") << "{base}/stream.asf" << 1000 << kib256 << 5 << 0
                                         << "OutOfRequests {base}/stream.asf" << -1 << 0;
        QTest::newRow("no answer within the timeout")
            << "{base}/silent.asx" << 200 << kib256 << 5 << 32 << "Failed TimedOut" << -1 << 1;
        QTest::newRow("redirect out of HTTP") << "{base}/to-mms" << 1000 << kib256 << 5 << 32
                                              << "Elsewhere mms://radio.example/live" << -1 << 1;
        QTest::newRow("error status") << "{base}/missing.asx" << 1000 << kib256 << 5 << 32
                                      << "Failed HttpError 404" << -1 << 1;
        QTest::newRow("redirect naming no address")
            << "{base}/nowhere" << 1000 << kib256 << 5 << 32 << "Failed HttpError 302" << -1 << 1;
        QTest::newRow("reserved name, never asked")
            << "http://nosuchhost.invalid/x.asx" << 1000 << kib256 << 5 << 32
            << "Failed HostNotFound" << -1 << 1;
        QTest::newRow("hung up: for the engine") << "{base}/hangup.asx" << 1000 << kib256 << 5 << 32
                                                 << "Media {base}/hangup.asx" << -1 << 1;
        QTest::newRow("redirect further in, never followed")
            << QString::fromLatin1(kPublicServer) + "/redirect-local" << 1000 << kib256 << 5 << 32
            << "Failed AddressRefused" << -1 << 1;
        QTest::newRow("redirect out of HTTP further in")
            << QString::fromLatin1(kPublicServer) + "/redirect-mms-local" << 1000 << kib256 << 5
            << 32 << "Failed AddressRefused" << -1 << 1;
    }
    void aFetchKeepsToItsLimits() {
        QFETCH(QString, address);
        QFETCH(int, timeoutMs);
        QFETCH(int, maxBytes);
        QFETCH(int, maxRedirects);
        QFETCH(int, maxRequests);
        QFETCH(QString, result);
        QFETCH(int, bodyBytes);
        QFETCH(int, requests);

        ResolverLog log;
        QNetworkAccessManager network;
        HostScopes scopes;
        PlaylistFetch fetch(network, scopes, {timeoutMs, maxBytes, maxRedirects, maxRequests});
        QSignalSpy finished(&fetch, &PlaylistFetch::finished);
        fetch.start(QUrl(m_server.expand(address)));
        QCOMPARE(finished.count(), 0); // never from inside start()
        QVERIFY(finished.wait(timeoutMs + 2000));

        const auto fetched = finished.first().first().value<FetchResult>();
        QCOMPARE(Described(fetched), m_server.expand(result));
        if (bodyBytes >= 0)
            QCOMPARE(fetched.body.size(), bodyBytes);
        QCOMPARE(fetched.requests, requests);
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }

    // A new address, cancel() and destruction all silence what was in progress, for good.
    void abandonedResolutionsStaySilent_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("inFlight"); // wait until the server has the first request
        QTest::addColumn<QString>("then");  // a second address, "cancel" or "destroy"
        QTest::addColumn<QStringList>("reported");

        const QStringList one{"Station One: {base}/stream.asf @10000"};
        QTest::newRow("resolve again at once")
            << "{base}/slow.asx" << false << "{base}/one.asx" << one;
        QTest::newRow("resolve again while fetching")
            << "{base}/slow.asx" << true << "{base}/one.asx" << one;
        QTest::newRow("resolve again after an mms address")
            << "mms://radio.example/live" << false << "{base}/one.asx" << one;
        QTest::newRow("a fetch replaced by an mms address")
            << "{base}/slow.asx" << true << "mms://radio.example/live"
            << MmsCandidates("radio.example/live");
        QTest::newRow("cancel while fetching")
            << "{base}/slow.asx" << true << "cancel" << QStringList{};
        // The spies count signals of an object that is gone by then, so this row cannot see a
        // late signal; what it catches is a reply finishing into a destroyed resolver, which
        // crashes under the sanitizers.
        QTest::newRow("destroyed while fetching")
            << "{base}/slow.asx" << true << "destroy" << QStringList{};
    }
    void abandonedResolutionsStaySilent() {
        QFETCH(QString, first);
        QFETCH(bool, inFlight);
        QFETCH(QString, then);
        QFETCH(QStringList, reported);

        auto resolver = std::make_unique<StreamResolver>();
        resolver->setTimeouts(kTestFetchTimeoutMs, kTestTotalTimeoutMs);
        QSignalSpy resolved(resolver.get(), &StreamResolver::resolved);
        QSignalSpy failed(resolver.get(), &StreamResolver::failed);
        m_server.clearRequests();
        resolver->resolve(m_server.expand(first));
        if (inFlight)
            QTRY_VERIFY(m_server.requests().contains(QStringLiteral("/slow.asx")));
        if (then == u"cancel")
            resolver->cancel();
        else if (then == u"destroy")
            resolver.reset();
        else
            resolver->resolve(m_server.expand(then));

        if (!reported.isEmpty())
            QTRY_COMPARE(resolved.count() + failed.count(), 1);
        // Longer than the slow answer takes to come: the first resolution had every chance.
        QTest::qWait(800);
        for (QString& line : reported)
            line = m_server.expand(line);
        QCOMPARE(resolved.count() + failed.count(), reported.isEmpty() ? 0 : 1);
        QCOMPARE(Reported(resolved, failed), reported);
    }

private:
    // Resolves `address` and checks what the resolver reported, that its log holds each of
    // `logged`, and which addresses the server was asked for, in order.
    void checkResolution(const QString& address, QStringList reported, const QStringList& logged,
                         QStringList requests) {
        ResolverLog log;
        StreamResolver resolver;
        resolver.setTimeouts(kTestFetchTimeoutMs, kTestTotalTimeoutMs);
        QSignalSpy resolved(&resolver, &StreamResolver::resolved);
        QSignalSpy failed(&resolver, &StreamResolver::failed);
        m_server.clearRequests();
        resolver.resolve(m_server.expand(address));
        QCOMPARE(resolved.count() + failed.count(), 0); // never from inside resolve()
        QTRY_COMPARE_WITH_TIMEOUT(resolved.count() + failed.count(), 1, kTestTotalTimeoutMs + 1000);

        for (QString& line : reported)
            line = m_server.expand(line);
        QCOMPARE(Reported(resolved, failed), reported);
        for (const QString& line : logged)
            QVERIFY2(log.lines().contains(m_server.expand(line)),
                     qPrintable(m_server.expand(line) + QStringLiteral("\nnot among:\n") +
                                log.lines().join(u'\n')));
        // Qt itself asks again when a server hangs up unanswered; what counts here is which
        // addresses were asked for, in which order.
        QStringList asked = m_server.requests();
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        for (QString& request : requests)
            request = m_server.expand(request);
        QCOMPARE(asked, requests);
        // Whatever the addresses hold, no log line moves a terminal's cursor or forges a line.
        QCOMPARE(WithControls(log.lines()), QStringList());
    }

    HttpServer m_server;
    TestCertificates m_certificates;
    std::map<QString, std::unique_ptr<HttpServer>> m_secure;
    PlainAnswerServer m_noTls;
};

QTEST_GUILESS_MAIN(StreamResolverTest)
#include "test_stream_resolver.moc"
