#include "resolver/playlist_fetch.h"

#include "playlists/playlist_reader.h"
#include "station_text/station_text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

namespace tuner {

// Why a station failed is worth reading in a terminal; how the resolver got there is not,
// unless asked for.
Q_LOGGING_CATEGORY(lcResolver, "tavrello.resolver", QtInfoMsg)

namespace {

// The charset parameter of a Content-Type value (`text/plain; charset="gbk"`), if any.
QByteArray CharsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals == -1 || parameter.first(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.sliced(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.sliced(1, value.size() - 2);
        return value.left(64);
    }
    return {};
}

QString Authority(const QUrl& url) {
    return LogSafe(url.port() == -1 ? url.host()
                                    : QStringLiteral("%1:%2").arg(url.host()).arg(url.port()));
}

// What the answer's body is encoded in, if anything other than itself: the fetch asks for it as
// it is, so anything else is a server that did not listen.
QByteArray ContentEncoding(const QNetworkReply& reply) {
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return encoding == "identity" ? QByteArray() : encoding;
}

} // namespace

bool IsHttpAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QString ShownAddress(const QUrl& url) {
    return LogSafe(QUrl::fromPercentEncoding(url.toEncoded()));
}

PlaylistFetch::PlaylistFetch(QNetworkAccessManager& network, HostScopes& scopes,
                             const FetchLimits& limits, QObject* parent)
    : QObject(parent), m_network(network), m_scopes(scopes), m_limits(limits) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        qCInfo(lcResolver).noquote() << QStringLiteral("%1 did not answer").arg(Authority(m_url));
        settle(failed(FailureKind::TimedOut));
    });
}

PlaylistFetch::~PlaylistFetch() {
    endRequest();
}

void PlaylistFetch::start(const QUrl& url) {
    request(url);
}

void PlaylistFetch::request(const QUrl& url) {
    m_url = url;
    if (m_requests >= m_limits.maxRequests)
        return settleLater({FetchResult::Kind::OutOfRequests, url, {}, {}, 0, {}});
    ++m_requests;
    if (IsReservedInvalidHost(url.host())) {
        qCInfo(lcResolver).noquote() << QStringLiteral("%1: no such host").arg(LogSafe(url.host()));
        return settleLater(failed(FailureKind::HostNotFound));
    }
    qCDebug(lcResolver).noquote() << "fetching" << ShownAddress(url);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Asked for as it is: Qt then inflates nothing (it does so only for the encodings it asked
    // for itself), so no answer is inflated on the GUI thread and the bytes counted against the
    // cap are the ones that came over the wire.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(m_limits.timeoutMs);
    m_reply = m_network.get(request);
    m_certificateErrors.clear();
    // The headers are looked at as soon as they come, before any of the body.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { progress(false); });
    connect(m_reply, &QNetworkReply::readyRead, this, [this] { progress(false); });
    connect(m_reply, &QNetworkReply::finished, this, [this] { progress(true); });
    connect(m_reply, &QNetworkReply::sslErrors, this,
            [this](const QList<QSslError>& errors) { m_certificateErrors = errors; });
    m_timer.start(m_limits.timeoutMs);
}

void PlaylistFetch::progress(bool replyFinished) {
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (replyFinished)
            settle(networkFailure());
        return;
    }
    const int code = status.toInt();
    if (code >= 300 && code < 400)
        return redirect(code);
    if (code < 200 || code >= 400) {
        qCInfo(lcResolver).noquote() << QStringLiteral("%1 answered HTTP %2")
                                            .arg(ShownAddress(m_url), QString::number(code));
        return settle(failed(FailureKind::HttpError, code));
    }
    if (const QByteArray encoding = ContentEncoding(*m_reply); !encoding.isEmpty()) {
        qCInfo(lcResolver).noquote()
            << QStringLiteral("%1 answered in %2, which was not asked for")
                   .arg(ShownAddress(m_url), LogSafe(QString::fromLatin1(encoding)));
        // Closed before the body is handed over, so that none of it is read, let alone inflated.
        m_reply->disconnect(this);
        m_reply->abort();
        return settle(failed(FailureKind::FormatNotSupported));
    }

    m_body += m_reply->read(m_limits.maxBytes + 1 - m_body.size());
    const bool complete = replyFinished || m_body.size() > m_limits.maxBytes;
    const QUrl where = m_reply->url();
    switch (SniffPlaylist(m_body, complete)) {
    case PlaylistSniff::NotAPlaylist:
        // The engine opens the address again itself; this answer is not needed.
        qCDebug(lcResolver).noquote() << ShownAddress(where) << "is media";
        return settle({FetchResult::Kind::Media, where, {}, {}, 0, {}});
    case PlaylistSniff::Playlist:
        // A playlist cut short by the server is read as far as it goes; one larger than any
        // playlist is stopped (and refused by the reader).
        if (complete)
            settle({FetchResult::Kind::Playlist,
                    where,
                    m_body,
                    {},
                    0,
                    CharsetOf(m_reply->rawHeader("Content-Type"))});
        return;
    case PlaylistSniff::NeedMoreBytes:
        return;
    }
}

void PlaylistFetch::redirect(int status) {
    const QUrl location = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (location.isEmpty()) {
        qCInfo(lcResolver).noquote() << QStringLiteral("%1 answered HTTP %2 and named no address")
                                            .arg(ShownAddress(m_url), QString::number(status));
        return settle(failed(FailureKind::HttpError, status));
    }
    const QUrl target = m_url.resolved(location);
    qCDebug(lcResolver).noquote() << ShownAddress(m_url) << "redirects to" << ShownAddress(target);
    if (!IsHttpAddress(target)) {
        endRequest();
        return whenAllowed(target, [this, target] {
            settle({FetchResult::Kind::Elsewhere, target, {}, {}, 0, {}});
        });
    }
    m_redirectsFrom.append(m_url);
    if (m_redirectsFrom.contains(target)) {
        qCInfo(lcResolver).noquote() << QStringLiteral("redirects from %1 go round in a loop")
                                            .arg(ShownAddress(m_redirectsFrom.front()));
        return settle(failed(FailureKind::TooManyRedirects));
    }
    if (m_redirectsFrom.size() > m_limits.maxRedirects) {
        qCInfo(lcResolver).noquote() << QStringLiteral("more than %1 redirects from %2")
                                            .arg(m_limits.maxRedirects)
                                            .arg(ShownAddress(m_redirectsFrom.front()));
        return settle(failed(FailureKind::TooManyRedirects));
    }
    endRequest();
    whenAllowed(target, [this, target] { request(target); });
}

// A redirect is a ref from the network like any other: it may lead no further in than the
// server that sent it.
void PlaylistFetch::whenAllowed(const QUrl& target, std::function<void()> follow) {
    const auto decided = [this, target, follow](const HopVerdict& verdict) {
        switch (verdict.kind) {
        case HopVerdict::Kind::Allowed:
            return follow();
        case HopVerdict::Kind::NotFound:
            qCInfo(lcResolver).noquote()
                << QStringLiteral("%1: no such host").arg(LogSafe(target.host()));
            return settle(failed(FailureKind::HostNotFound));
        case HopVerdict::Kind::Refused:
            break;
        }
        qCInfo(lcResolver).noquote()
            << QStringLiteral("refused the redirect from %1 to %2: a %3 address from a %4 server")
                   .arg(ShownAddress(m_url), ShownAddress(target), ScopeName(verdict.to),
                        ScopeName(verdict.from));
        settle(failed(FailureKind::AddressRefused));
    };
    if (const std::optional<HopVerdict> verdict =
            m_scopes.check(m_url.host(), target.host(), this, decided))
        decided(*verdict);
}

FetchResult PlaylistFetch::networkFailure() const {
    const auto tell = [](const QString& why) { qCInfo(lcResolver).noquote() << why; };
    switch (m_reply->error()) {
    case QNetworkReply::HostNotFoundError:
        tell(QStringLiteral("%1: no such host").arg(LogSafe(m_url.host())));
        return failed(FailureKind::HostNotFound);
    case QNetworkReply::ConnectionRefusedError:
        tell(QStringLiteral("%1 refused the connection").arg(Authority(m_url)));
        return failed(FailureKind::ConnectionRefused);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // Qt's own transfer timeout
        tell(QStringLiteral("%1 did not answer").arg(Authority(m_url)));
        return failed(FailureKind::TimedOut);
    case QNetworkReply::SslHandshakeFailedError:
        // A certificate Qt would not trust says so before the handshake fails; any other failure
        // (no TLS spoken there, or none in common) is a server that gave nothing to play.
        if (!m_certificateErrors.isEmpty()) {
            tell(QStringLiteral("%1: certificate not trusted: %2")
                     .arg(Authority(m_url), LogSafe(m_certificateErrors.front().errorString())));
            return failed(FailureKind::CertificateRejected);
        }
        tell(QStringLiteral("%1: no secure connection: %2")
                 .arg(Authority(m_url), LogSafe(m_reply->errorString())));
        return failed(FailureKind::NoStream);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
        // The server took the connection but gave no HTTP answer: either it hung up, or it
        // answered in something else that Qt takes for hanging up (an old Shoutcast's
        // "ICY 200 OK"). The engine speaks more than this fetch does, so it gets to try.
        qCDebug(lcResolver).noquote() << ShownAddress(m_url) << "gave no HTTP answer";
        return {FetchResult::Kind::Media, m_url, {}, {}, 0, {}};
    default:
        break;
    }
    tell(QStringLiteral("%1: %2").arg(Authority(m_url), LogSafe(m_reply->errorString())));
    return failed(FailureKind::ConnectionRefused);
}

FetchResult PlaylistFetch::failed(FailureKind kind, int httpStatus) const {
    return {FetchResult::Kind::Failed, m_url, {}, Failure{kind, httpStatus}, 0, {}};
}

void PlaylistFetch::settle(FetchResult result) {
    endRequest();
    result.requests = m_requests;
    emit finished(result);
}

// For what is known before any request goes out: the answer still comes from the event loop.
void PlaylistFetch::settleLater(const FetchResult& result) {
    QTimer::singleShot(0, this, [this, result] { settle(result); });
}

void PlaylistFetch::endRequest() {
    m_timer.stop();
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    disconnect(reply, nullptr, this, nullptr);
    // Deleting a reply ends its request. (abort() would too, but on a reply whose error status
    // Qt has yet to report it makes Qt report two errors.)
    reply->deleteLater();
}

} // namespace tuner
