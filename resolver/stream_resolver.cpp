// The stream resolver. A resolution is a worklist: the playlists and entries opened so far,
// innermost on top, each knowing which of its refs comes next. One ref is followed at a time,
// in play order; a ref that needs the network leaves the worklist waiting for its fetch, and
// everything known at once is taken in the same loop, so a playlist of thousands of refs does
// not deepen the stack. A ref from the network is followed only once it is known not to lead
// somewhere more private than the server that sent it; the look-up that tells, like a fetch,
// leaves the worklist waiting. Deleting a resolution ends its fetch, its look-ups and its
// timers: nothing of an abandoned address is ever heard of again.
#include "resolver/stream_resolver.h"

#include "playlists/playlist_reader.h"
#include "resolver/host_scopes.h"
#include "resolver/playlist_fetch.h"
#include "station_text/station_text.h"

#include <QNetworkAccessManager>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tuner {

static_assert(kMaxPlaylistItems == kMaxPlaylistEntries && kMaxItemRefs == kMaxEntryRefs,
              "the reader reads as much of a playlist as one click tries, and no more");

namespace {

// What following a ref, an entry or a playlist gave: entries, or why there are none.
struct Outcome {
    QList<PlaybackEntry> entries;
    std::optional<Failure> failure;
    bool cut = false; // the playlists named more than the caps let one click try
};

Outcome Failed(FailureKind kind) {
    return {{}, Failure{kind, 0}};
}

Outcome Plays(QList<PlaybackCandidate> candidates) {
    return {{PlaybackEntry{std::move(candidates), {}}}, {}};
}

// The first failure in play order explains best why nothing plays, except that a refused
// address only counts when nothing else went wrong: a dead server tells more than a stray
// local path beside it.
void KeepFirstFailure(std::optional<Failure>& kept, const std::optional<Failure>& next) {
    if (!next)
        return;
    if (!kept ||
        (kept->kind == FailureKind::AddressRefused && next->kind != FailureKind::AddressRefused))
        kept = next;
}

void Tell(const QString& why) {
    qCInfo(lcResolver).noquote() << why;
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

// A Windows Media server answers any client that is not a media player with a "[Reference]"
// naming the same path with MSWMExt=.asf, and gives the stream only to MMS-over-HTTP clients:
// fetching that address again would only bring the same "[Reference]" back.
bool AsksForMmsOverHttp(const QUrl& url) {
    if (url.scheme().compare(u"http", Qt::CaseInsensitive) != 0 || url.host().isEmpty() ||
        !url.hasQuery())
        return false;
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems();
    return std::any_of(items.cbegin(), items.cend(), [](const std::pair<QString, QString>& item) {
        return item.first.compare(u"MSWMExt", Qt::CaseInsensitive) == 0 &&
               item.second.compare(u".asf", Qt::CaseInsensitive) == 0;
    });
}

// MMS over HTTP first, then the address as written, for a server that does speak plain HTTP.
QList<PlaybackCandidate> MmsOverHttpFirst(const QUrl& url) {
    QUrl mmsh = url;
    mmsh.setScheme(QStringLiteral("mmsh"));
    return {{mmsh, kMmsTransportOpenTimeoutMs}, {url, kStreamOpenTimeoutMs}};
}

// What a ref can be for the engine at all: an address on a host, in a scheme it streams.
bool IsNetworkRef(const QUrl& ref) {
    return IsMms(ref) || IsDirectStream(ref) || IsHttpAddress(ref);
}

// A ref after the one that answered, for the engine to fall back on without sniffing it first
// (sniffing every alternative would delay playing the first).
QList<PlaybackCandidate> FallbackCandidates(const QUrl& ref) {
    if (IsMms(ref))
        return MmsTransports(ref);
    if (AsksForMmsOverHttp(ref))
        return MmsOverHttpFirst(ref);
    return {{ref, kStreamOpenTimeoutMs}};
}

// Candidates of `more` not yet among `candidates`, in order: one look-up each.
void AppendNew(QList<PlaybackCandidate>& candidates, const QList<PlaybackCandidate>& more) {
    QSet<QUrl> seen;
    seen.reserve(candidates.size() + more.size());
    for (const PlaybackCandidate& candidate : candidates)
        seen.insert(candidate.url);
    for (const PlaybackCandidate& candidate : more) {
        if (seen.contains(candidate.url))
            continue;
        seen.insert(candidate.url);
        candidates.append(candidate);
    }
}

qsizetype CandidateCount(const QList<PlaybackEntry>& entries) {
    qsizetype count = 0;
    for (const PlaybackEntry& entry : entries)
        count += entry.candidates.size();
    return count;
}

// The first kMaxCandidates candidates in play order; an entry left with none goes.
bool KeepFirstCandidates(QList<PlaybackEntry>& entries) {
    qsizetype room = kMaxCandidates;
    qsizetype dropped = 0;
    qsizetype kept = 0;
    for (PlaybackEntry& entry : entries) {
        const qsizetype keep = std::min(room, entry.candidates.size());
        dropped += entry.candidates.size() - keep;
        entry.candidates.resize(keep);
        room -= keep;
        if (keep > 0)
            ++kept;
    }
    if (dropped == 0)
        return false;
    entries.resize(kept); // the entries with candidates are the first ones
    Tell(QStringLiteral("%1 candidates beyond the first %2 dropped")
             .arg(dropped)
             .arg(kMaxCandidates));
    return true;
}

void FillTitles(QList<PlaybackEntry>& entries, const QString& title) {
    if (title.isEmpty())
        return;
    for (PlaybackEntry& entry : entries)
        if (entry.title.isEmpty())
            entry.title = title;
}

// The playlists a ref is reached through: a playlist among them is a loop, while the same
// playlist named twice side by side is not.
struct Trail {
    int depth = 0;
    QList<QUrl> playlists;
    // The host of the server whose playlist named the ref; empty for the address the player was
    // given, which is the user's own (the table's).
    QString origin;

    bool contains(const QUrl& url) const {
        const QUrl normal = url.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment);
        return std::any_of(playlists.cbegin(), playlists.cend(), [&](const QUrl& playlist) {
            return playlist.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment) == normal;
        });
    }
};

Outcome FromReaderError(PlaylistError error, const QUrl& url) {
    switch (error) {
    case PlaylistError::NotAPlaylist: // sniffed as one; cannot happen, but plays as media
        return Plays({{url, kStreamOpenTimeoutMs}});
    case PlaylistError::Unreadable:
        Tell(QStringLiteral("playlist %1 cannot be read").arg(ShownAddress(url)));
        return Failed(FailureKind::PlaylistUnreadable);
    case PlaylistError::TooLarge:
        Tell(QStringLiteral("playlist %1 is larger than %2 KiB")
                 .arg(ShownAddress(url), QString::number(kMaxPlaylistBytes / 1024)));
        return Failed(FailureKind::PlaylistTooLarge);
    case PlaylistError::Empty:
        break;
    }
    Tell(QStringLiteral("playlist %1 names nothing to play").arg(ShownAddress(url)));
    return Failed(FailureKind::PlaylistEmpty);
}

// A playlist or an entry on the worklist, with what its refs have given so far.
struct Open {
    enum class Kind {
        Playlist, // every item in turn: the entries of all that play
        Entry,    // alternatives in turn, until one plays; the rest are its fallbacks
    };
    Kind kind;
    QList<PlaylistItem> items; // Playlist: its items; Entry: the entry alone
    QString title;
    Trail trail; // what its refs are reached through
    qsizetype next = 0;
    Outcome gathered = {};
    bool played = false; // Entry: one alternative plays
    bool capped = false; // items or refs beyond the caps were dropped unread

    const QList<QUrl>& refs() const { return items.front().refs; }

    bool done() const { return next == (kind == Kind::Playlist ? items.size() : refs().size()); }

    // What the ref or item just followed (the one before `next`) gave.
    void take(Outcome outcome) {
        capped = capped || outcome.cut;
        if (played) { // a fallback, or nothing for a ref that may not be followed
            if (!outcome.entries.isEmpty())
                AppendNew(gathered.entries.front().candidates, outcome.entries.front().candidates);
            return;
        }
        if (outcome.entries.isEmpty())
            return KeepFirstFailure(gathered.failure, outcome.failure);
        if (kind == Kind::Playlist) {
            gathered.entries += outcome.entries;
            // What is past the click's candidates would be dropped anyway: it is not followed.
            if (CandidateCount(gathered.entries) >= kMaxCandidates && next < items.size()) {
                Tell(QStringLiteral("%1 candidates found: %2 entries after them dropped")
                         .arg(kMaxCandidates)
                         .arg(items.size() - next));
                next = items.size();
                capped = true;
            }
            return;
        }
        // A ref that was itself a playlist of several entries plays them all; fallbacks only
        // make sense for a single stream.
        if (outcome.entries.size() != 1)
            next = refs().size();
        gathered.entries = outcome.entries;
        played = true;
    }

    Outcome result() && {
        if (!gathered.entries.isEmpty())
            gathered.failure.reset();
        else if (capped)
            gathered.failure = Failure{FailureKind::PlaylistTooLarge, 0};
        FillTitles(gathered.entries, title);
        gathered.cut = capped;
        return std::move(gathered);
    }
};

// One resolution of one address.
class Resolution : public QObject {
public:
    using Done = std::function<void(const Outcome&)>;

    Resolution(QNetworkAccessManager& network, const QUrl& address, int fetchTimeoutMs,
               int totalTimeoutMs, Done done, QObject* parent)
        : QObject(parent), m_network(network), m_fetchTimeoutMs(fetchTimeoutMs),
          m_done(std::move(done)) {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this, totalTimeoutMs] {
            Tell(QStringLiteral("nothing playable found within %1 s").arg(totalTimeoutMs / 1000.0));
            finish(Failed(FailureKind::TimedOut));
        });
        m_deadline.start(totalTimeoutMs);
        // Even an answer known at once (an mms:// address) arrives from the event loop, never
        // from inside resolve(), so the caller sees the same order of events either way.
        QTimer::singleShot(0, this, [this, address] {
            follow(address, {});
            advance();
        });
    }

private:
    // Takes what refs gave and follows the next ones, until a fetch or a look-up is in flight
    // or the resolution is over.
    void advance() {
        while (!m_finished && !m_fetch && !m_checking) {
            if (m_arrived) {
                Outcome outcome = *std::exchange(m_arrived, std::nullopt);
                if (m_worklist.empty())
                    return finish(std::move(outcome));
                m_worklist.back().take(std::move(outcome));
                continue;
            }
            Q_ASSERT(!m_worklist.empty()); // nothing arrived, so a playlist or entry is open
            Open& top = m_worklist.back();
            if (top.done()) {
                m_arrived = std::move(top).result();
                m_worklist.pop_back();
                continue;
            }
            const qsizetype index = top.next++;
            if (top.kind == Open::Kind::Entry) {
                if (top.played)
                    keepAsFallback(top.refs()[index], top.trail);
                else
                    follow(top.refs()[index], top.trail);
                continue;
            }
            const PlaylistItem item = top.items[index];
            if (item.kind == PlaylistItem::Kind::Playlist)
                follow(item.refs.value(0), top.trail);
            else
                openEntry(item, top.trail);
        }
    }

    void openEntry(PlaylistItem item, const Trail& trail) {
        const bool capped = item.cut || item.refs.size() > kMaxEntryRefs;
        if (capped) {
            Tell(QStringLiteral("an entry names more than %1 refs: only the first %1 are tried")
                     .arg(kMaxEntryRefs));
            item.refs.resize(std::min(item.refs.size(), kMaxEntryRefs));
        }
        const QString title = item.title;
        m_worklist.push_back({.kind = Open::Kind::Entry,
                              .items = {std::move(item)},
                              .title = title,
                              .trail = trail,
                              .capped = capped});
    }

    // A ref from the address line, a playlist or a redirect: only network addresses are
    // followed, and one from the network only where it may lead. Leaves what it gave in
    // m_arrived, or a fetch or a look-up in flight.
    void follow(const QUrl& ref, const Trail& trail) {
        if (!IsNetworkRef(ref)) {
            Tell(QStringLiteral("refused %1: not a network address").arg(ShownAddress(ref)));
            return arrive(Failed(FailureKind::AddressRefused));
        }
        whenChecked(ref, trail, [this, ref, trail](const HopVerdict& verdict) {
            if (verdict.kind == HopVerdict::Kind::Allowed)
                return followAllowed(ref, trail);
            if (verdict.kind == HopVerdict::Kind::NotFound) {
                Tell(QStringLiteral("%1: no such host").arg(LogSafe(ref.host())));
                return arrive(Failed(FailureKind::HostNotFound));
            }
            tellRefused(ref, trail, verdict);
            arrive(Failed(FailureKind::AddressRefused));
        });
    }

    // A ref after the alternative that plays: kept for the engine to fall back on, where it
    // may lead; anything else is dropped, and leaves the entry as it was.
    void keepAsFallback(const QUrl& ref, const Trail& trail) {
        if (!IsNetworkRef(ref))
            return arrive({});
        whenChecked(ref, trail, [this, ref, trail](const HopVerdict& verdict) {
            if (verdict.kind == HopVerdict::Kind::Allowed)
                return arrive(Plays(FallbackCandidates(ref)));
            if (verdict.kind == HopVerdict::Kind::Refused)
                tellRefused(ref, trail, verdict);
            arrive({});
        });
    }

    // Calls `then` with where `ref` may lead: at once for the user's own address and for what
    // is known without a look-up, or once the look-up is done (advancing the worklist then).
    void whenChecked(const QUrl& ref, const Trail& trail,
                     const std::function<void(const HopVerdict&)>& then) {
        if (trail.origin.isEmpty())
            return then(HopVerdict{HopVerdict::Kind::Allowed});
        const std::optional<HopVerdict> verdict =
            m_scopes.check(trail.origin, ref.host(), this, [this, then](const HopVerdict& found) {
                m_checking = false;
                if (m_finished)
                    return;
                then(found);
                advance();
            });
        if (verdict)
            return then(*verdict);
        m_checking = true;
    }

    void tellRefused(const QUrl& ref, const Trail& trail, const HopVerdict& verdict) {
        Tell(QStringLiteral("refused %1: a %2 address, named by a %3 server (%4)")
                 .arg(ShownAddress(ref), ScopeName(verdict.to), ScopeName(verdict.from),
                      LogSafe(trail.origin)));
    }

    void followAllowed(const QUrl& ref, const Trail& trail) {
        if (IsMms(ref))
            return arrive(Plays(MmsTransports(ref)));
        if (IsDirectStream(ref))
            return arrive(Plays({{ref, kStreamOpenTimeoutMs}}));
        if (AsksForMmsOverHttp(ref))
            return arrive(Plays(MmsOverHttpFirst(ref)));
        if (trail.contains(ref)) {
            Tell(
                QStringLiteral("playlist %1 leads back to itself (a loop)").arg(ShownAddress(ref)));
            return arrive(Failed(FailureKind::PlaylistLoop));
        }
        if (m_requests >= kMaxFetches)
            return tooManyRequests(ref);
        m_fetch = new PlaylistFetch(
            m_network, m_scopes,
            {m_fetchTimeoutMs, kMaxPlaylistBytes, kMaxRedirects, kMaxFetches - m_requests}, this);
        connect(m_fetch, &PlaylistFetch::finished, this,
                [this, ref, trail](const FetchResult& result) { fetched(ref, trail, result); });
        m_fetch->start(ref);
    }

    void fetched(const QUrl& ref, const Trail& trail, const FetchResult& result) {
        // From inside its own signal: deleted once that returns.
        std::exchange(m_fetch, nullptr)->deleteLater();
        m_requests += result.requests;
        switch (result.kind) {
        case FetchResult::Kind::Media:
            arrive(Plays({{ref, kStreamOpenTimeoutMs}}));
            break;
        case FetchResult::Kind::Elsewhere: {
            // The fetch checked it against the server that redirected there, which may lead
            // no further in than where the ref came from.
            Trail redirected = trail;
            redirected.origin.clear();
            follow(result.url, redirected);
            break;
        }
        case FetchResult::Kind::OutOfRequests:
            tooManyRequests(result.url);
            break;
        case FetchResult::Kind::Failed:
            arrive({{}, result.failure});
            break;
        case FetchResult::Kind::Playlist:
            open(ref, result, trail);
            break;
        }
        advance();
    }

    void open(const QUrl& ref, const FetchResult& fetched, const Trail& trail) {
        if (trail.depth >= kMaxPlaylistDepth) {
            Tell(QStringLiteral("playlists nested more than %1 deep at %2")
                     .arg(kMaxPlaylistDepth)
                     .arg(ShownAddress(ref)));
            return arrive(Failed(FailureKind::PlaylistUnreadable));
        }
        const auto read = ReadPlaylist(fetched.body, fetched.url, fetched.charset);
        if (const auto* error = std::get_if<PlaylistError>(&read))
            return arrive(FromReaderError(*error, ref));
        const Playlist& playlist = std::get<Playlist>(read);
        // Its refs may lead no further in than the server that sent it, after any redirects.
        Trail inner{trail.depth + 1, trail.playlists, fetched.url.host()};
        inner.playlists << ref << fetched.url;
        const bool capped = playlist.cut || playlist.items.size() > kMaxPlaylistEntries;
        if (capped)
            Tell(QStringLiteral(
                     "playlist %1 names more than %2 entries: only the first %2 are played")
                     .arg(ShownAddress(ref), QString::number(kMaxPlaylistEntries)));
        m_worklist.push_back(
            {.kind = Open::Kind::Playlist,
             .items = playlist.items.first(std::min(playlist.items.size(), kMaxPlaylistEntries)),
             .title = playlist.title,
             .trail = inner,
             .capped = capped});
    }

    void tooManyRequests(const QUrl& url) {
        Tell(QStringLiteral("more than %1 requests following %2")
                 .arg(kMaxFetches)
                 .arg(ShownAddress(url)));
        arrive(Failed(FailureKind::PlaylistUnreadable));
    }

    void arrive(Outcome outcome) { m_arrived = std::move(outcome); }

    void finish(Outcome outcome) {
        if (KeepFirstCandidates(outcome.entries))
            outcome.cut = true;
        m_finished = true;
        m_deadline.stop();
        delete std::exchange(m_fetch, nullptr); // only ever in flight here at the deadline
        m_done(outcome);
    }

    QNetworkAccessManager& m_network;
    int m_fetchTimeoutMs;
    Done m_done;
    QTimer m_deadline;
    std::vector<Open> m_worklist; // innermost last
    std::optional<Outcome> m_arrived;
    HostScopes m_scopes;
    PlaylistFetch* m_fetch = nullptr; // in flight
    bool m_checking = false;          // a look-up of where a ref leads is in flight
    int m_requests = 0;               // made so far, redirects included
    bool m_finished = false;
};

} // namespace

struct StreamResolver::Private {
    StreamResolver* q;
    QNetworkAccessManager network; // outlives every resolution
    Resolution* resolution = nullptr;
    int fetchTimeoutMs = kFetchTimeoutMs;
    int totalTimeoutMs = kResolveTimeoutMs;

    explicit Private(StreamResolver* owner) : q(owner) {}
    ~Private() { abandon(); }

    void abandon() { delete std::exchange(resolution, nullptr); }

    void start(const QUrl& address) {
        abandon();
        qCDebug(lcResolver).noquote() << "resolving" << ShownAddress(address);
        resolution = new Resolution(
            network, address, fetchTimeoutMs, totalTimeoutMs,
            [this](const Outcome& outcome) { finish(outcome); }, q);
    }

    void finish(const Outcome& outcome) {
        // Called from inside the resolution, which the receivers of what is emitted may
        // replace at once: it goes when the event loop next runs.
        std::exchange(resolution, nullptr)->deleteLater();
        if (!outcome.entries.isEmpty())
            emit q->resolved(outcome.entries, outcome.cut);
        else
            emit q->failed(outcome.failure.value_or(Failure{FailureKind::PlaylistEmpty, 0}));
    }
};

StreamResolver::StreamResolver(QObject* parent) : QObject(parent), d(new Private(this)) {}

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
