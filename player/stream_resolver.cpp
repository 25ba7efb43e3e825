// The stream resolver. Everything runs on the calling thread's event loop: one network access
// manager, continuations chained from its replies, and a resolution object ("job") that all of
// them check before going on, so that abandoning a resolution silences everything it started.
#include "player/stream_resolver.h"

#include "player/playlist_reader.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tuner {

namespace {

struct Failure {
    ResolveFailure reason;
    QString detail;
};

// What resolving one address gave: entries, or why there are none.
struct Outcome {
    QList<PlaybackEntry> entries;
    std::optional<Failure> failure;
};

using Continuation = std::function<void(Outcome)>;

Outcome Failed(ResolveFailure reason, const QString& detail) {
    return {{}, Failure{reason, detail}};
}

// The first failure in play order explains best why nothing plays, except that a refused
// address only counts when nothing else went wrong: a dead server tells more than a stray
// local path beside it.
void KeepFirstFailure(std::optional<Failure>& kept, const std::optional<Failure>& next) {
    if (!next)
        return;
    if (!kept || (kept->reason == ResolveFailure::AddressRefused &&
                  next->reason != ResolveFailure::AddressRefused))
        kept = next;
}

// An address as the user would recognise it, without percent-escapes.
QString Shown(const QUrl& url) {
    return QUrl::fromPercentEncoding(url.toEncoded());
}

bool IsHttp(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// Schemes the engine opens directly, as they are.
bool IsDirectStream(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == u"mmsh" || scheme == u"mmst" || scheme == u"rtsp") && !url.host().isEmpty();
}

bool IsMms(const QUrl& url) {
    return url.scheme().compare(u"mms", Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

// "mms://" names no transport: Windows Media servers speak MMS over HTTP, over TCP, or RTSP,
// and only trying tells which.
QList<PlaybackCandidate> MmsTransports(const QUrl& url) {
    QList<PlaybackCandidate> candidates;
    for (const char* scheme : {"mmsh", "mmst", "rtsp"}) {
        QUrl transport = url;
        transport.setScheme(QString::fromLatin1(scheme));
        candidates.append({transport, kMmsTransportOpenTimeoutMs});
    }
    return candidates;
}

// Refs after the one that answered, for the engine to fall back on without sniffing them
// first (sniffing every alternative would delay playing the first). Refused ones are dropped.
QList<PlaybackCandidate> Fallbacks(const QList<QUrl>& refs) {
    QList<PlaybackCandidate> candidates;
    for (const QUrl& ref : refs) {
        if (IsMms(ref))
            candidates += MmsTransports(ref);
        else if (IsHttp(ref) || IsDirectStream(ref))
            candidates.append({ref, kStreamOpenTimeoutMs});
    }
    return candidates;
}

void AppendNew(QList<PlaybackCandidate>& candidates, const QList<PlaybackCandidate>& more) {
    for (const PlaybackCandidate& candidate : more)
        if (std::none_of(candidates.cbegin(), candidates.cend(),
                         [&](const PlaybackCandidate& c) { return c.url == candidate.url; }))
            candidates.append(candidate);
}

void FillTitles(QList<PlaybackEntry>& entries, const QString& title) {
    if (title.isEmpty())
        return;
    for (PlaybackEntry& entry : entries)
        if (entry.title.isEmpty())
            entry.title = title;
}

// RFC 6761: names under .invalid never resolve, and resolvers answer so without asking any
// name server.
bool IsReservedInvalidHost(const QString& host) {
    return host.compare(u"invalid", Qt::CaseInsensitive) == 0 ||
           host.endsWith(u".invalid", Qt::CaseInsensitive);
}

QString Authority(const QUrl& url) {
    return url.port() == -1 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

// Calls step(i, next) for i = 0, 1, ... until a step passes false to `next` or all have run,
// then `finished`. Each step calls `next` once, at once or from a later network answer; steps
// that finish at once do not deepen the stack (a playlist may have thousands of entries).
class Steps : public std::enable_shared_from_this<Steps> {
public:
    using Next = std::function<void(bool goOn)>;
    using Step = std::function<void(qsizetype index, Next next)>;

    static void Run(qsizetype count, Step step, std::function<void()> finished) {
        auto steps = std::shared_ptr<Steps>(new Steps(count, std::move(step), std::move(finished)));
        steps->loop();
    }

private:
    Steps(qsizetype count, Step step, std::function<void()> finished)
        : m_count(count), m_step(std::move(step)), m_finished(std::move(finished)) {}

    void loop() {
        while (m_index < m_count && !m_stopped) {
            m_inside = true;
            m_advanced = false;
            m_step(m_index, [self = shared_from_this()](bool goOn) {
                ++self->m_index;
                self->m_stopped = !goOn;
                if (self->m_inside)
                    self->m_advanced = true;
                else
                    self->loop();
            });
            m_inside = false;
            if (!m_advanced)
                return; // the step's answer resumes the loop
        }
        m_finished();
    }

    qsizetype m_count;
    Step m_step;
    std::function<void()> m_finished;
    qsizetype m_index = 0;
    bool m_stopped = false;
    bool m_inside = false;
    bool m_advanced = false;
};

// The playlists a ref is reached through, to tell a loop from a playlist named twice.
struct Trail {
    int depth = 0;
    QList<QUrl> playlists;

    bool contains(const QUrl& url) const {
        const QUrl normal = url.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment);
        return std::any_of(playlists.cbegin(), playlists.cend(), [&](const QUrl& playlist) {
            return playlist.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment) == normal;
        });
    }
};

// What one fetch found.
struct Fetched {
    enum class Kind {
        Media,     // not a playlist: the address itself is played
        Playlist,  // `body` read from `url` (where the redirects ended)
        Elsewhere, // redirected to an address that is not fetched over HTTP: `url`
        Failed,
    };
    Kind kind;
    QUrl url;
    QByteArray body;
    std::optional<Failure> failure;
};

using FetchDone = std::function<void(Fetched)>;

} // namespace

// One resolution. Everything it starts checks `current()` before going on.
struct Job {
    quint64 generation;
    bool abandoned = false;
    int fetches = 0;
    int fetchTimeoutMs = kFetchTimeoutMs;
    QList<QNetworkReply*> replies; // in flight
};

struct StreamResolver::Private {
    StreamResolver* q;
    quint64 generation = 0;
    std::shared_ptr<Job> job;
    int fetchTimeoutMs = kFetchTimeoutMs;
    int totalTimeoutMs = kResolveTimeoutMs;
    QTimer deadline;
    QNetworkAccessManager* network;

    explicit Private(StreamResolver* owner) : q(owner), network(new QNetworkAccessManager) {
        deadline.setSingleShot(true);
    }

    ~Private() {
        abandon();
        delete network;
    }

    bool current(const std::shared_ptr<Job>& candidate) const {
        return !candidate->abandoned && candidate->generation == generation;
    }

    void abandon() {
        deadline.stop();
        if (!job)
            return;
        job->abandoned = true;
        // Handlers of these replies see the job abandoned and do nothing until the replies
        // are deleted, which ends their requests.
        for (QNetworkReply* reply : std::exchange(job->replies, {}))
            reply->deleteLater();
        job.reset();
    }

    void start(const QUrl& address) {
        abandon();
        job = std::make_shared<Job>(Job{++generation, false, 0, fetchTimeoutMs, {}});
        deadline.start(totalTimeoutMs);
        // Even an answer known at once (an mms:// address) arrives from the event loop, never
        // from inside resolve(), so the caller sees the same order of events either way.
        QTimer::singleShot(0, q, [this, job = job, address] {
            if (current(job))
                resolveRef(job, address, {},
                           [this, job](Outcome outcome) { finish(job, outcome); });
        });
    }

    void finish(const std::shared_ptr<Job>& done, Outcome outcome) {
        if (!current(done))
            return;
        abandon(); // nothing of it may be left running
        if (!outcome.entries.isEmpty())
            emit q->resolved(outcome.entries);
        else if (outcome.failure)
            emit q->failed(outcome.failure->reason, outcome.failure->detail);
        else
            emit q->failed(ResolveFailure::PlaylistEmpty, QString());
    }

    void timedOut() {
        if (!job)
            return;
        const std::shared_ptr<Job> late = job;
        finish(late,
               Failed(ResolveFailure::TimedOut, QStringLiteral("nothing playable found within %1 s")
                                                    .arg(totalTimeoutMs / 1000.0)));
    }

    // A ref from the address line or from a playlist: only network addresses are followed.
    void resolveRef(const std::shared_ptr<Job>& job, const QUrl& ref, const Trail& trail,
                    const Continuation& done) {
        if (IsMms(ref))
            return done({{PlaybackEntry{MmsTransports(ref), {}}}, {}});
        if (IsDirectStream(ref))
            return done({{PlaybackEntry{{{ref, kStreamOpenTimeoutMs}}, {}}}, {}});
        if (IsHttp(ref))
            return resolveHttp(job, ref, trail, done);
        done(Failed(ResolveFailure::AddressRefused, Shown(ref)));
    }

    void resolveHttp(const std::shared_ptr<Job>& job, const QUrl& url, const Trail& trail,
                     const Continuation& done) {
        if (trail.contains(url))
            return done(Failed(
                ResolveFailure::PlaylistLoop,
                QStringLiteral("playlist %1 leads back to itself (a loop)").arg(Shown(url))));
        fetch(job, url, {}, [this, job, url, trail, done](Fetched fetched) {
            switch (fetched.kind) {
            case Fetched::Kind::Media:
                return done({{PlaybackEntry{{{url, kStreamOpenTimeoutMs}}, {}}}, {}});
            case Fetched::Kind::Elsewhere:
                return resolveRef(job, fetched.url, trail, done);
            case Fetched::Kind::Failed:
                return done({{}, fetched.failure});
            case Fetched::Kind::Playlist:
                break;
            }
            if (trail.depth >= kMaxPlaylistDepth)
                return done(Failed(ResolveFailure::PlaylistUnreadable,
                                   QStringLiteral("playlists nested more than %1 deep at %2")
                                       .arg(kMaxPlaylistDepth)
                                       .arg(Shown(url))));
            const auto read = ReadPlaylist(fetched.body, fetched.url);
            if (const auto* error = std::get_if<PlaylistError>(&read))
                return done(playlistFailure(*error, url));
            const Playlist& playlist = std::get<Playlist>(read);
            Trail inner{trail.depth + 1, trail.playlists};
            inner.playlists << url << fetched.url;
            resolveItems(job, playlist.items, inner,
                         [done, title = playlist.title](Outcome outcome) {
                             FillTitles(outcome.entries, title);
                             done(outcome);
                         });
        });
    }

    static Outcome playlistFailure(PlaylistError error, const QUrl& url) {
        switch (error) {
        case PlaylistError::NotAPlaylist: // sniffed as one; cannot happen, but plays as media
            return {{PlaybackEntry{{{url, kStreamOpenTimeoutMs}}, {}}}, {}};
        case PlaylistError::Unreadable:
            return Failed(ResolveFailure::PlaylistUnreadable,
                          QStringLiteral("playlist %1 cannot be read").arg(Shown(url)));
        case PlaylistError::TooLarge:
            return Failed(ResolveFailure::PlaylistTooLarge,
                          QStringLiteral("playlist %1 is larger than %2 KiB")
                              .arg(Shown(url))
                              .arg(kMaxPlaylistBytes / 1024));
        case PlaylistError::Empty:
            break;
        }
        return Failed(ResolveFailure::PlaylistEmpty,
                      QStringLiteral("playlist %1 names nothing to play").arg(Shown(url)));
    }

    // A playlist's items in order; the entries of those that work, or the failure that
    // explains why none does.
    void resolveItems(const std::shared_ptr<Job>& job, const QList<PlaylistItem>& items,
                      const Trail& trail, const Continuation& done) {
        auto gathered = std::make_shared<Outcome>();
        Steps::Run(
            items.size(),
            [this, job, items, trail, gathered](qsizetype index, const Steps::Next& next) {
                const PlaylistItem& item = items[index];
                const auto add = [gathered, next](Outcome outcome) {
                    gathered->entries += outcome.entries;
                    if (outcome.entries.isEmpty())
                        KeepFirstFailure(gathered->failure, outcome.failure);
                    next(true);
                };
                if (item.kind == PlaylistItem::Kind::Playlist)
                    resolveRef(job, item.refs.value(0), trail, add);
                else
                    resolveEntry(job, item, trail, add);
            },
            [gathered, done] {
                if (!gathered->entries.isEmpty())
                    gathered->failure.reset();
                done(*gathered);
            });
    }

    // An entry's refs are alternatives: the first that works plays, the rest stay behind it.
    void resolveEntry(const std::shared_ptr<Job>& job, const PlaylistItem& item, const Trail& trail,
                      const Continuation& done) {
        auto result = std::make_shared<Outcome>();
        Steps::Run(
            item.refs.size(),
            [this, job, item, trail, result](qsizetype index, const Steps::Next& next) {
                resolveRef(job, item.refs[index], trail,
                           [item, index, result, next](Outcome outcome) {
                               if (outcome.entries.isEmpty()) {
                                   KeepFirstFailure(result->failure, outcome.failure);
                                   return next(true);
                               }
                               // A ref that was itself a playlist of several entries plays
                               // them all; fallbacks only make sense for a single stream.
                               if (outcome.entries.size() == 1)
                                   AppendNew(outcome.entries.front().candidates,
                                             Fallbacks(item.refs.mid(index + 1)));
                               FillTitles(outcome.entries, item.title);
                               result->entries = outcome.entries;
                               result->failure.reset();
                               next(false);
                           });
            },
            [result, done] { done(*result); });
    }

    // One HTTP request (following redirects): media, a playlist's bytes, or a failure.
    void fetch(const std::shared_ptr<Job>& job, const QUrl& url, QList<QUrl> redirects,
               const FetchDone& done) {
        if (!current(job))
            return;
        if (++job->fetches > kMaxFetches)
            return done({Fetched::Kind::Failed,
                         url,
                         {},
                         Failure{ResolveFailure::PlaylistUnreadable,
                                 QStringLiteral("more than %1 requests following %2")
                                     .arg(kMaxFetches)
                                     .arg(Shown(url))}});
        if (IsReservedInvalidHost(url.host()))
            return done({Fetched::Kind::Failed,
                         url,
                         {},
                         Failure{ResolveFailure::HostNotFound, url.host()}});

        QNetworkRequest request(url);
        // Redirects are followed here, to count them, to see loops and to see where they lead.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setTransferTimeout(job->fetchTimeoutMs);
        QNetworkReply* reply = network->get(request);
        job->replies.append(reply);

        struct State {
            bool settled = false;
            QByteArray body;
        };
        auto state = std::make_shared<State>();
        // Ends the request if it still runs: its handlers do nothing more.
        auto end = [job, reply, state] {
            state->settled = true;
            job->replies.removeOne(reply);
            // Deleting a reply ends its request. (abort() would too, but on a reply whose
            // error status Qt has yet to report it makes Qt report two errors.)
            reply->deleteLater();
        };
        // Ends the request and hands over what it found.
        auto settle = [end, done](Fetched fetched) {
            end();
            done(std::move(fetched));
        };

        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [this, job, state, settle, url] {
            if (current(job) && !state->settled)
                settle({Fetched::Kind::Failed,
                        url,
                        {},
                        Failure{ResolveFailure::TimedOut,
                                QStringLiteral("%1 did not answer").arg(Authority(url))}});
        });
        timer->start(job->fetchTimeoutMs);

        auto progress = [this, job, reply, state, end, settle, url, redirects,
                         done](bool finished) {
            if (!current(job) || state->settled)
                return;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) {
                if (finished)
                    settle(networkFailure(reply, url));
                return;
            }
            const int code = status.toInt();
            if (code >= 300 && code < 400) {
                std::variant<Fetched, QUrl> next = redirect(reply, url, redirects);
                if (const QUrl* target = std::get_if<QUrl>(&next)) {
                    end();
                    return fetch(job, *target, redirects + QList<QUrl>{url}, done);
                }
                return settle(std::get<Fetched>(std::move(next)));
            }
            if (code < 200 || code >= 400)
                return settle({Fetched::Kind::Failed,
                               url,
                               {},
                               Failure{ResolveFailure::HttpError, QString::number(code)}});

            state->body += reply->read(kMaxPlaylistBytes + 1 - state->body.size());
            const bool complete = finished || state->body.size() > kMaxPlaylistBytes;
            const QUrl where = reply->url();
            switch (SniffPlaylist(state->body, complete)) {
            case PlaylistSniff::NotAPlaylist:
                // The engine opens the address again itself; this answer is not needed.
                return settle({Fetched::Kind::Media, where, {}, {}});
            case PlaylistSniff::Playlist:
                // A playlist cut short by the server is read as far as it goes; one larger
                // than any playlist is stopped (and refused by the reader).
                if (complete)
                    return settle({Fetched::Kind::Playlist, where, state->body, {}});
                return;
            case PlaylistSniff::NeedMoreBytes:
                return;
            }
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [progress] { progress(false); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [progress] { progress(true); });
    }

    // Where a redirect leads: another HTTP address to fetch, or what the fetch found.
    static std::variant<Fetched, QUrl> redirect(QNetworkReply* reply, const QUrl& url,
                                                QList<QUrl> redirects) {
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (location.isEmpty())
            return Fetched{Fetched::Kind::Failed,
                           url,
                           {},
                           Failure{ResolveFailure::HttpError, QString::number(code)}};
        const QUrl target = url.resolved(location);
        if (!IsHttp(target))
            return Fetched{Fetched::Kind::Elsewhere, target, {}, {}};
        redirects.append(url);
        if (redirects.contains(target))
            return Fetched{Fetched::Kind::Failed,
                           url,
                           {},
                           Failure{ResolveFailure::TooManyRedirects,
                                   QStringLiteral("redirects from %1 go round in a loop")
                                       .arg(Shown(redirects.front()))}};
        if (redirects.size() > kMaxRedirects)
            return Fetched{Fetched::Kind::Failed,
                           url,
                           {},
                           Failure{ResolveFailure::TooManyRedirects,
                                   QStringLiteral("more than %1 redirects from %2")
                                       .arg(kMaxRedirects)
                                       .arg(Shown(redirects.front()))}};
        return target;
    }

    static Fetched networkFailure(QNetworkReply* reply, const QUrl& url) {
        const auto failed = [&](ResolveFailure reason, const QString& detail) {
            return Fetched{Fetched::Kind::Failed, url, {}, Failure{reason, detail}};
        };
        switch (reply->error()) {
        case QNetworkReply::HostNotFoundError:
            return failed(ResolveFailure::HostNotFound, url.host());
        case QNetworkReply::ConnectionRefusedError:
            return failed(ResolveFailure::ConnectionRefused, Authority(url));
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError: // Qt's own transfer timeout
            return failed(ResolveFailure::TimedOut,
                          QStringLiteral("%1 did not answer").arg(Authority(url)));
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProtocolFailure:
            // The server took the connection but gave no HTTP answer: either it hung up, or it
            // answered in something else that Qt takes for hanging up (an old Shoutcast's
            // "ICY 200 OK"). The engine speaks more than this fetch does, so it gets to try.
            return {Fetched::Kind::Media, url, {}, {}};
        default:
            break;
        }
        return failed(ResolveFailure::ConnectionRefused,
                      QStringLiteral("%1: %2").arg(Authority(url), reply->errorString()));
    }
};

StreamResolver::StreamResolver(QObject* parent) : QObject(parent), d(new Private(this)) {
    connect(&d->deadline, &QTimer::timeout, this, [this] { d->timedOut(); });
}

StreamResolver::~StreamResolver() {
    delete d;
}

void StreamResolver::resolve(const QString& address) {
    d->start(QUrl(address.trimmed(), QUrl::TolerantMode));
}

void StreamResolver::cancel() {
    d->abandon();
}

void StreamResolver::setTimeouts(int fetchTimeoutMs, int totalTimeoutMs) {
    d->fetchTimeoutMs = fetchTimeoutMs;
    d->totalTimeoutMs = totalTimeoutMs;
}

} // namespace tuner
