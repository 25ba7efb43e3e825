// One HTTP request of the stream resolver: follows redirects itself (to count them, to see
// loops and to check where each leads before it is followed), reads no more than a playlist can
// be, gives up after a timeout, and says what the answer is: media, a playlist's bytes, an
// address that is not fetched over HTTP, or a failure.
#pragma once

#include "playback/failure.h"
#include "resolver/host_scopes.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tuner {

// Where the resolver and its fetches tell which host, which address and why: the player's
// failures name only a kind (and an HTTP status).
Q_DECLARE_LOGGING_CATEGORY(lcResolver)

// http or https with a host: what a fetch can ask for.
bool IsHttpAddress(const QUrl& url);
// An address for a log line: as the user would recognise it, without percent-escapes, and
// through LogSafe (station_text.h), since an escape may stand for any control character.
QString ShownAddress(const QUrl& url);

struct FetchLimits {
    int timeoutMs;      // each request: connect, headers and as much of the body as is read
    qsizetype maxBytes; // more than this is read only to tell that there is more; the bytes
                        // as they came over the wire (a compressed answer is not read at all)
    int maxRedirects;   // followed in a row
    int maxRequests;    // redirects included: what the resolution has left to spend
};

struct FetchResult {
    enum class Kind {
        Media,         // not a playlist (or not HTTP at all): the engine opens the address
        Playlist,      // `body` read from `url`, where the redirects ended
        Elsewhere,     // redirected to `url`, which is not fetched over HTTP
        OutOfRequests, // `url` would have been one request more than maxRequests
        Failed,        // `failure` says why
    };
    Kind kind = Kind::Failed;
    QUrl url;
    QByteArray body;
    Failure failure;
    int requests = 0;   // made, each redirect followed counting as one
    QByteArray charset; // Playlist: the one the answer's Content-Type names, if any
};

class PlaylistFetch : public QObject {
    Q_OBJECT
public:
    // `scopes` tells where redirects lead; it outlives the fetch.
    PlaylistFetch(QNetworkAccessManager& network, HostScopes& scopes, const FetchLimits& limits,
                  QObject* parent = nullptr);
    // Deleting a fetch ends its request; `finished` is not emitted after.
    ~PlaylistFetch() override;

    // `finished` comes once, from the event loop: never from inside start().
    void start(const QUrl& url);

signals:
    void finished(const tuner::FetchResult& result);

private:
    void request(const QUrl& url);
    void progress(bool replyFinished);
    void redirect(int status);
    void whenAllowed(const QUrl& target, std::function<void()> follow);
    FetchResult networkFailure() const;
    FetchResult failed(FailureKind kind, int httpStatus = 0) const;
    void settle(FetchResult result);
    void settleLater(const FetchResult& result);
    void endRequest();

    QNetworkAccessManager& m_network;
    HostScopes& m_scopes;
    FetchLimits m_limits;
    QUrl m_url; // of the request in flight
    QList<QUrl> m_redirectsFrom;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    QByteArray m_body;
    QList<QSslError> m_certificateErrors; // of the request in flight
    int m_requests = 0;
};

} // namespace tuner
