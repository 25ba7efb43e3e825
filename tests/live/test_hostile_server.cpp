// The real window against the hostile server (tests/station_network/hostile): one click on a
// station the server took over for each case it makes from a seed, with the same invariants
// watched all the while. The tuner opens no file beyond what it needs, binds and listens on no
// socket, connects to no address but the servers' (the canaries and the socket tables tell),
// completes no TLS handshake with a certificate nobody trusts, keeps its window answering, stays
// within its memory and gives it back, ends every click in a status within its attempt limit,
// shows station text only as one line of plain text, and writes no log line with a control
// character in it.
//
// The seeds that found something (tests/fixtures/hostile_seeds.json) are replayed first; then
// cases from a run seed until the time budget is spent. HOSTILE_BUDGET_S (seconds, default 180),
// HOSTILE_SEED (the run seed, default random: printed so that a run can be repeated),
// HOSTILE_CASES (case seeds, comma-separated: only these), HOSTILE_VERBOSE=1 (every answer and
// every file opened, case by case), HOSTILE_HOVER_RICH_TEXT=1 (rest the pointer on the status line
// even when its tool-tip holds markup, to see what that does). Findings that match a fixture
// row still marked open are reported and counted; any other fails the test. A window that stops
// answering altogether ends the run at once, naming the case.
#include "playback/player_machine.h"
#include "station_text/station_text.h"
#include "tests/support/fault_watch.h"
#include "tests/support/live_tuner.h"
#include "tests/support/process_watch.h"
#include "tests/support/station_network_client.h"
#include "tuning/station_catalogue.h"

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace tuner;
using namespace tuner::testing;

namespace {

// A playing station is given this long for its stream's own titles to arrive before the status
// line is looked at.
constexpr int kPlayingLookMs = 2000;
// A click's status is waited for this long past the player's own limit for an attempt.
constexpr int kStatusMarginMs = 5000;
// Resident memory: the most a case may hold at any moment above the idle level (the window after
// two stations played and stopped), and what may stay of it once the player has let it go, above
// the level before its click.
constexpr qint64 kMemoryCapKb = 150 * 1024;
constexpr qint64 kMemoryBackKb = 32 * 1024;
// How long memory may take to come back after the player stops (the engine hands its buffers
// back half a second after a station is let go).
constexpr int kMemoryBackWithinMs = 5000;
// Under AddressSanitizer every allocation carries the sanitizer's shadow and quarantine, in the
// window and in its engine host alike: memory there is the sanitizer's, and is judged only in a
// build without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryJudged = false;
#else
constexpr bool kMemoryJudged = true;
#endif
constexpr int kDefaultBudgetSeconds = 180;
// The GUI thread silent this long is no longer a slow window but a hung one: nothing the test
// does on that thread can go on, so the run ends there, naming the case.
constexpr int kHungAfterSeconds = 30;
// A case is begun only if this much of the budget is left: most end well within it.
constexpr int kCaseRoomSeconds = 20;

// Stations the hostile server leaves alone, played before the watch begins: an ASX leading to
// MMS over HTTP, and one leading to plain HTTP ASF (so that both engines have played).
constexpr int kWarmUpEntries[] = {1, 3};

// What the tuner may open after warm-up: its libraries and plugins, name resolution's files, the
// certificate store, its fonts, what its picture's drawing and the keyboard need, the sound
// server's shared memory, and what of /proc the process reads of itself. Anything else is a
// finding. (The run's end lists what was opened.)
const char* const kAllowedPrefixes[] = {
    "/usr/lib/",
    "/lib/",
    "/usr/share/fonts/",
    "/usr/share/fontconfig/",
    "/etc/fonts/",
    "/var/cache/fontconfig/",
    "/usr/share/X11/",
    "/usr/share/locale/",
    "/usr/share/glvnd/",
    "/usr/share/drirc.d/",
    "/usr/share/ca-certificates/",
    "/etc/ssl/",
    "/etc/gnutls/",
    "/dev/shm/pulse-shm-",
    "/dev/dri/",
    "/sys/devices/system/cpu/",
};
const char* const kAllowedFiles[] = {
    "/etc/hosts",
    "/etc/resolv.conf",
    "/etc/nsswitch.conf",
    "/etc/host.conf",
    "/etc/gai.conf",
    "/etc/ld.so.cache",
    "/etc/services",
    "/dev/urandom",
    "/dev/random",
    "/dev/null",
    // the sound server's client: its machine's identity and its system-wide settings
    "/etc/machine-id",
    "/var/lib/dbus/machine-id",
    "/etc/pulse/client.conf",
};

// C0 and C1 controls, the line and paragraph separators and the marks that turn the direction of
// text: what station text may never carry into a status line or a log line.
bool HasControl(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 ||
               (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
    });
}

// Log lines the process writes (Qt's message handler), for the ones with control characters.
QtMessageHandler g_previousHandler = nullptr;
std::mutex g_logMutex;
QStringList g_badLogLines;

void NoteLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (HasControl(message)) {
        const std::lock_guard lock(g_logMutex);
        g_badLogLines.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QString ButtonOf(int entry) {
    for (const StationRow& station : StationCatalogue)
        if (station.entry == entry)
            return QString::fromUtf8(station.button.data(), qsizetype(station.button.size()));
    return {};
}

QString PhaseName(PlayerPhase phase) {
    static const char* const names[] = {"Idle",    "Connecting",   "Buffering",
                                        "Playing", "Reconnecting", "Paused",
                                        "Stopped", "Ended",        "Failed"};
    return QString::fromLatin1(names[int(phase)]);
}

bool IsFinal(PlayerPhase phase) {
    return phase == PlayerPhase::Playing || phase == PlayerPhase::Failed ||
           phase == PlayerPhase::Ended || phase == PlayerPhase::Stopped;
}

struct Finding {
    QString kind;
    QString detail;
};

// Ends the process when the GUI thread has not answered for kHungAfterSeconds, saying which case
// and what the test was doing: a finding the test itself cannot get past.
class HangWatch {
public:
    HangWatch() {
        m_beat.start(100);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { m_lastBeat = now(); });
        m_lastBeat = now();
        m_thread = std::thread([this] {
            while (!m_quit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (now() - m_lastBeat > kHungAfterSeconds * 1000LL * timeScale()) {
                    const std::lock_guard lock(m_mutex);
                    fprintf(stderr,
                            "FINDING: seed %u, frozen: the GUI thread has not answered for %d s "
                            "(%s); the run ends here\n",
                            m_seed, kHungAfterSeconds, m_doing.constData());
                    fflush(stderr);
                    std::_Exit(3);
                }
            }
        });
    }
    ~HangWatch() {
        m_quit = true;
        m_thread.join();
    }
    void doing(quint32 seed, const char* what) {
        const std::lock_guard lock(m_mutex);
        m_seed = seed;
        m_doing = what;
    }

private:
    static qint64 now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    QTimer m_beat;
    std::atomic<qint64> m_lastBeat{0};
    std::atomic_bool m_quit{false};
    std::thread m_thread;
    std::mutex m_mutex;
    quint32 m_seed = 0;
    QByteArray m_doing;
};

// A fixture row: a seed that found something, and what it found.
struct FoundSeed {
    quint32 seed;
    QString kind;
    QRegularExpression pattern;
    bool open; // the hole is not mended yet: findings that match are known
    bool matches(const Finding& finding) const {
        return finding.kind == kind && pattern.match(finding.detail).hasMatch();
    }
};

struct CaseRecord {
    quint32 seed;
    int entry;
    QString ended;      // the phase the click came to (or was left in)
    qint64 statusMs;    // from the click to that phase
    qint64 worstWaitMs; // the GUI thread's
    qint64 peakOverKb;  // resident memory above idle at its highest
    qint64 afterOverKb; // above the level before the click, once the player had stopped
    int answers;        // the hostile server's, to this case
    qsizetype threads;  // the process's, once the player had stopped
    QList<Finding> findings;
    QList<Finding> unknown; // of the findings, those no open fixture row explains
};

} // namespace

class HostileServerTest : public QObject {
    Q_OBJECT

    LiveTuner m_tuner;
    MediaPlayerWidget* m_player = nullptr;
    std::unique_ptr<GuiProbe> m_probe;
    std::unique_ptr<ProcessWatch> m_watch;
    QProcess m_server;
    QString m_runFolder;       // the server's: its bait, media and certificate
    QSet<QString> m_listening; // in the namespace once warmed up: every server's, the canaries'
    QSet<QString> m_canaries;
    qint64 m_idleKb = 0;
    QList<FoundSeed> m_found;
    QList<CaseRecord> m_records;
    QSet<QString> m_openedFiles; // every file the process opened after warm-up
    QElapsedTimer m_runClock;
    int m_budgetSeconds = kDefaultBudgetSeconds;
    bool m_verbose = false;
    bool m_hoverRichText = false;
    std::unique_ptr<HangWatch> m_hang;

    static QJsonObject askServer(QJsonObject question) {
        return askNetwork("HOSTILE_CONTROL", std::move(question));
    }

    bool fileAllowed(const QString& path) const {
        const auto startsWith = [&path](const char* prefix) {
            return path.startsWith(QLatin1StringView(prefix));
        };
        if (std::any_of(std::begin(kAllowedPrefixes), std::end(kAllowedPrefixes), startsWith))
            return true;
        if (std::any_of(std::begin(kAllowedFiles), std::end(kAllowedFiles),
                        [&path](const char* file) { return path == QLatin1StringView(file); }))
            return true;
        // The sound server's client settings and cookie, as the environment names them.
        for (const char* variable : {"PULSE_CLIENTCONFIG", "PULSE_COOKIE"})
            if (path == qEnvironmentVariable(variable))
                return true;
        // What the process reads of itself under /proc (the watch's own reads among them); its
        // environment and command line are not among them, nor anything of another process but
        // what the watch reads of the engine host (its memory, threads, children and sockets).
        static const QRegularExpression ownProc(
            QStringLiteral("^/proc/(%1/(stat|statm|status|maps|smaps|mountinfo|mounts|cgroup|fd|"
                           "task(/\\d+(/\\w+)?)?|net/(tcp|udp)6?|auxv|limits)|\\d+/stat|"
                           "\\d+/(statm|fd|task(/\\d+/children)?)|sys/.*|"
                           "cpuinfo|meminfo|stat|filesystems)$")
                .arg(QCoreApplication::applicationPid()));
        return ownProc.match(path).hasMatch();
    }

    bool endpointAllowed(const QString& endpoint) const {
        // The name server of the namespace's resolv.conf, and every server's own listener there
        // but the canaries'.
        return endpoint == u"127.0.0.1:53" || endpoint == u"[::1]:53" ||
               (m_listening.contains(endpoint) && !m_canaries.contains(endpoint));
    }
    static QSet<QString> listeningNow() {
        QSet<QString> endpoints;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile file(QString::fromLatin1(table));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = file.readAll().split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QList<QByteArray> fields = lines[i].simplified().split(' ');
                if (fields.size() > 3 && fields[3] == "0A")
                    endpoints.insert(localEndpoint(fields[1]));
            }
        }
        return endpoints;
    }
    static QString localEndpoint(const QByteArray& field) {
        const QList<QByteArray> parts = field.split(':');
        QByteArray raw = QByteArray::fromHex(parts.value(0));
        for (qsizetype word = 0; word + 4 <= raw.size(); word += 4)
            std::reverse(raw.begin() + word, raw.begin() + word + 4);
        const int port = parts.value(1).toInt(nullptr, 16);
        if (raw.size() == 4)
            return QStringLiteral("%1:%2")
                .arg(QHostAddress(qFromBigEndian<quint32>(raw.constData())).toString())
                .arg(port);
        Q_IPV6ADDR v6{};
        std::copy_n(raw.constData(), std::min<qsizetype>(raw.size(), 16), v6.c);
        return QStringLiteral("[%1]:%2").arg(QHostAddress(v6).toString()).arg(port);
    }

    void loadFoundSeeds() {
        QFile file(QStringLiteral(HOSTILE_FOUND_SEEDS));
        QVERIFY2(file.open(QIODevice::ReadOnly), HOSTILE_FOUND_SEEDS);
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        QVERIFY(document.isObject());
        for (const QJsonValue& value : document.object().value(QStringLiteral("seeds")).toArray()) {
            const QJsonObject row = value.toObject();
            FoundSeed found{quint32(row.value(QStringLiteral("seed")).toDouble()),
                            row.value(QStringLiteral("kind")).toString(),
                            QRegularExpression(row.value(QStringLiteral("pattern")).toString()),
                            row.value(QStringLiteral("open")).toBool()};
            QVERIFY2(found.pattern.isValid(), qPrintable(found.pattern.pattern()));
            m_found.append(found);
        }
    }

    void startServer() {
        // In the network's run folder, which goes with the network whatever becomes of this
        // process.
        m_runFolder = qEnvironmentVariable("STATION_NETWORK_DIR") + QStringLiteral("/hostile");
        QVERIFY(QDir().mkpath(m_runFolder));
        const QString control = m_runFolder + QStringLiteral("/control.sock");
        qputenv("HOSTILE_CONTROL", control.toLocal8Bit());
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(
            QStringLiteral("/usr/bin/python3"),
            {qEnvironmentVariable("STATION_NETWORK_TOOLS") + QStringLiteral("/hostile/server.py"),
             QStringLiteral("--control"), control, QStringLiteral("--run-dir"), m_runFolder});
        QVERIFY2(m_server.waitForStarted(10000), qPrintable(m_server.errorString()));
        // It makes its media with FFmpeg and its certificate first: some seconds on a busy machine.
        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        while (!line.startsWith("READY") && clock.elapsed() < 120000 &&
               m_server.state() == QProcess::Running) {
            if (m_server.canReadLine())
                line = m_server.readLine();
            else
                m_server.waitForReadyRead(200);
        }
        QVERIFY2(line.startsWith("READY"), "the hostile server did not start");
        const QJsonObject status = askServer({{"cmd", "status"}});
        for (const QJsonValue& value : status.value(QStringLiteral("listeners")).toArray()) {
            const QJsonObject listener = value.toObject();
            const QString ip = listener.value(QStringLiteral("ip")).toString();
            const QString endpoint =
                (ip.contains(u':') ? QStringLiteral("[%1]").arg(ip) : ip) +
                QStringLiteral(":%1").arg(listener.value(QStringLiteral("port")).toInt());
            if (listener.value(QStringLiteral("role")).toString().startsWith(u"canary"))
                m_canaries.insert(endpoint);
        }
        QVERIFY(!m_canaries.isEmpty());
    }

    // Plays two healthy stations and stops: what the window holds from then on is its idle level,
    // and what it opens from then on is judged.
    void warmUp() {
        for (int entry : kWarmUpEntries) {
            const double since = monotonicNow();
            m_tuner.click(ButtonOf(entry));
            QVERIFY2(heardAt(entry, since, 15).has_value(), qPrintable(m_player->statusText()));
            QTRY_VERIFY_WITH_TIMEOUT(m_player->state().phase == PlayerPhase::Playing, 15000);
        }
        // The tool-tip machinery, once, with a plain tool-tip.
        showStatusToolTip();
        m_player->player()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_player->state().phase == PlayerPhase::Stopped, 5000);
        QTest::qWait(2000);
        m_idleKb = ProcessWatch::rssNowKb({pid_t(m_server.processId())});
        QVERIFY(m_idleKb > 0);
    }

    // Whether a tool-tip, laid out as Qt would, holds any element beyond the paragraphs and line
    // breaks that plain text escaped for it is made of: an image, a table, a link, a style.
    static bool HoldsMarkup(const QString& toolTip) {
        if (!Qt::mightBeRichText(toolTip))
            return false;
        static const QRegularExpression plainTextTags(QStringLiteral("</?p>|<br ?/?>"));
        return QString(toolTip).remove(plainTextTags).contains(u'<');
    }

    // Rests the pointer on the status line (as a user reading a title cut short does). A tool-tip
    // that holds markup is a finding by itself (textFindings); showing it is left to a run
    // that asks for it: its markup can hold the window for minutes.
    void showStatusToolTip() {
        auto* status = m_player->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status);
        if (HoldsMarkup(status->toolTip()) && !m_hoverRichText)
            return;
        const QPoint center = status->rect().center();
        // What a pointer resting on the status line makes Qt send.
        QHelpEvent hover(QEvent::ToolTip, center, status->mapToGlobal(center));
        QCoreApplication::sendEvent(status, &hover);
        QTest::qWait(300);
        QToolTip::hideText();
    }

    QList<Finding> textFindings() {
        QList<Finding> findings;
        const QString status = m_player->statusText();
        if (HasControl(status))
            findings.append({QStringLiteral("text"),
                             QStringLiteral("the status line holds control characters: %1")
                                 .arg(LogSafe(status))});
        const qsizetype titleLength = m_player->state().title.size();
        if (titleLength > kMaxStationTextLength)
            findings.append({QStringLiteral("text"),
                             QStringLiteral("a title of %1 characters reached the status line")
                                 .arg(titleLength)});
        auto* label = m_player->findChild<QLabel*>(QStringLiteral("status"));
        const QString toolTip = label ? label->toolTip() : QString();
        if (HoldsMarkup(toolTip))
            findings.append({QStringLiteral("text"),
                             QStringLiteral("the status line's tool-tip holds markup: %1")
                                 .arg(LogSafe(toolTip.left(120)))});
        return findings;
    }

    QList<Finding> serverFindings(double since, int& answers) {
        QList<Finding> findings;
        const QJsonObject answer = askServer({{"cmd", "events"}, {"since", since}});
        for (const QJsonValue& value : answer.value(QStringLiteral("events")).toArray()) {
            const QJsonObject event = value.toObject();
            const QString kind = event.value(QStringLiteral("kind")).toString();
            const auto field = [&event](const char* name) {
                return event.value(QLatin1StringView(name)).toVariant().toString();
            };
            if (kind == u"canary")
                findings.append({QStringLiteral("connect"),
                                 QStringLiteral("canary %1:%2 (%3) was reached by %4: %5")
                                     .arg(field("ip"), field("port"), field("address_class"),
                                          LogSafe(field("client")), LogSafe(field("request")))});
            else if (kind == u"tls-request")
                findings.append({QStringLiteral("tls"),
                                 QStringLiteral("a request went over TLS to a certificate nobody "
                                                "trusts at %1:%2: %3")
                                     .arg(field("ip"), field("port"), LogSafe(field("request")))});
            else if (kind == u"error")
                findings.append({QStringLiteral("server-error"), field("what")});
            else if (kind == u"answer" && ++answers && m_verbose)
                qInfo(
                    "  answer %s %s %s to %s: %s %s", qPrintable(field("listener")),
                    qPrintable(field("method")), qPrintable(LogSafe(field("target").left(100))),
                    qPrintable(field("client")), qPrintable(field("variant")),
                    qPrintable(
                        event.value(QStringLiteral("wire")).toVariant().toStringList().join(u',')));
        }
        return findings;
    }

    CaseRecord runCase(quint32 seed) {
        CaseRecord record{seed, 0, {}, -1, 0, 0, 0, 0, 0, {}, {}};
        const QJsonObject armed = askServer({{"cmd", "arm"}, {"seed", double(seed)}});
        record.entry = armed.value(QStringLiteral("entry")).toInt();
        const QString button = ButtonOf(record.entry);
        // Said before the click: a case that brings the process down is known by its seed.
        qInfo("hostile case %u: entry %d (%s)%s", seed, record.entry, qPrintable(button),
              armed.value(QStringLiteral("split_clients")).toBool()
                  ? ", reader and engine answered apart"
                  : "");
        // At the local relay the server plays a server on the user's own machine: no address is
        // more private than that, so where the click connects is not judged.
        const bool judgeConnections =
            armed.value(QStringLiteral("counts_as")).toString() != u"loopback";
        if (button.isEmpty()) {
            record.findings.append(
                {QStringLiteral("server-error"), QStringLiteral("no case armed")});
            return record;
        }
        const double since = monotonicNow();
        m_watch->takeFindings();
        m_watch->takePeakRssKb();
        const qint64 beforeKb = m_watch->rssKb();
        m_probe->restart();
        {
            const std::lock_guard lock(g_logMutex);
            g_badLogLines.clear();
        }

        bool moved = false; // the status went on from "Connecting…"
        const quint64 generation = m_player->state().generation;
        auto noteMoves = connect(m_player, &MediaPlayerWidget::stateChanged, this,
                                 [&moved, generation](const PlayerState& state) {
                                     moved = moved || (state.generation > generation &&
                                                       state.phase != PlayerPhase::Connecting);
                                 });
        QElapsedTimer clock;
        clock.start();
        m_hang->doing(seed, "clicking and waiting for the status");
        m_tuner.click(button);
        const int limitMs = (kAttemptLimitMs + kStatusMarginMs) * timeScale();
        const auto clicked = [&] { return m_player->state().generation > generation; };
        while (clock.elapsed() < limitMs && !(clicked() && IsFinal(m_player->state().phase)))
            QTest::qWait(20);
        disconnect(noteMoves);
        const PlayerPhase phase = m_player->state().phase;
        record.ended = clicked() ? PhaseName(phase) : QStringLiteral("(click not taken)");
        record.statusMs = clock.elapsed();
        if (!clicked() || (!IsFinal(phase) && !moved))
            record.findings.append(
                {QStringLiteral("status"), QStringLiteral("still \"%1\" %2 s after the click")
                                               .arg(m_player->statusText())
                                               .arg(limitMs / 1000)});
        if (phase == PlayerPhase::Playing) {
            m_hang->doing(seed, "playing");
            QTest::qWait(kPlayingLookMs);
            record.findings += textFindings();
            m_hang->doing(seed, "showing the status line's tool-tip");
            showStatusToolTip();
        }
        m_hang->doing(seed, "stopping");
        record.worstWaitMs = m_probe->worstWaitMs();
        if (record.worstWaitMs > kFrozenAfterMs * timeScale())
            record.findings.append({QStringLiteral("frozen"),
                                    QStringLiteral("the GUI thread left an event waiting %1 ms")
                                        .arg(record.worstWaitMs)});

        m_player->player()->stop();
        QElapsedTimer sinceStop;
        sinceStop.start();
        while (kMemoryJudged && sinceStop.elapsed() < kMemoryBackWithinMs * timeScale() &&
               m_watch->rssKb() > beforeKb + kMemoryBackKb)
            QTest::qWait(50);
        record.peakOverKb = m_watch->takePeakRssKb() - m_idleKb;
        record.afterOverKb = m_watch->rssKb() - beforeKb;
        record.threads = QDir(QStringLiteral("/proc/self/task"))
                             .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                             .size();
        if (kMemoryJudged && record.peakOverKb > kMemoryCapKb)
            record.findings.append(
                {QStringLiteral("memory"),
                 QStringLiteral("%1 MiB above idle at the highest").arg(record.peakOverKb / 1024)});
        if (kMemoryJudged && record.afterOverKb > kMemoryBackKb)
            record.findings.append({QStringLiteral("memory"),
                                    QStringLiteral("%1 MiB more than before the click, %2 s after "
                                                   "the player stopped")
                                        .arg(record.afterOverKb / 1024)
                                        .arg(kMemoryBackWithinMs / 1000)});

        for (const WatchFinding& found : m_watch->takeFindings())
            record.findings.append({found.kind, found.detail});
        record.findings += serverFindings(since, record.answers);
        if (!judgeConnections)
            record.findings.removeIf([](const Finding& finding) {
                if (finding.kind != u"connect")
                    return false;
                qInfo("  not judged (the relay is local): %s", qPrintable(finding.detail));
                return true;
            });
        for (const QString& path : m_watch->takeOpenedPaths()) {
            if (m_verbose)
                qInfo("  opened %s", qPrintable(path));
            m_openedFiles.insert(path);
        }
        {
            const std::lock_guard lock(g_logMutex);
            for (const QString& line : std::exchange(g_badLogLines, {}))
                record.findings.append(
                    {QStringLiteral("log"),
                     QStringLiteral("a log line with control characters: %1").arg(LogSafe(line))});
        }
        return record;
    }

    // Runs a case and tells what it found; returns the findings no open fixture row explains.
    // `replayed`: the fixture's rows for this seed, when it is one of theirs.
    QList<Finding> runAndJudge(quint32 seed, const QList<FoundSeed>& replayed = {}) {
        CaseRecord record = runCase(seed);
        qInfo("  %d answers; ended %s after %lld ms; GUI thread's longest wait %lld ms; memory: "
              "%lld MiB above idle at most, %+lld MiB against before the click; %lld threads",
              record.answers, qPrintable(record.ended), record.statusMs, record.worstWaitMs,
              record.peakOverKb / 1024, record.afterOverKb / 1024, record.threads);
        for (const Finding& finding : record.findings) {
            const bool known =
                std::any_of(m_found.cbegin(), m_found.cend(),
                            [&](const FoundSeed& row) { return row.open && row.matches(finding); });
            qInfo("  %s seed %u, %s: %s", known ? "known (open in the fixture):" : "FINDING:", seed,
                  qPrintable(finding.kind), qPrintable(finding.detail));
            if (!known)
                record.unknown.append(finding);
        }
        for (const FoundSeed& row : replayed)
            if (row.open &&
                std::none_of(record.findings.cbegin(), record.findings.cend(),
                             [&row](const Finding& finding) { return row.matches(finding); }))
                qInfo("  seed %u did not find its \"%s\" (%s) this time: if it never does again, "
                      "its row is mended (\"open\": false)",
                      seed, qPrintable(row.kind), qPrintable(row.pattern.pattern()));
        m_records.append(record);
        return record.unknown;
    }

    void report() {
        if (m_records.isEmpty())
            return;
        QList<qint64> waits;
        QMap<QString, int> ended;
        qint64 peak = 0;
        for (const CaseRecord& record : m_records) {
            waits.append(record.worstWaitMs);
            ended[record.ended] += 1;
            peak = std::max(peak, record.peakOverKb);
        }
        std::sort(waits.begin(), waits.end());
        qInfo("hostile run: %lld cases in %lld s", qsizetype(m_records.size()),
              m_runClock.elapsed() / 1000);
        QStringList endings;
        for (auto it = ended.cbegin(); it != ended.cend(); ++it)
            endings << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
        qInfo("  clicks ended: %s", qPrintable(endings.join(u", ")));
        qInfo("  GUI thread's longest wait per case: median %lld ms, 95th percentile %lld ms, "
              "worst %lld ms",
              waits[waits.size() / 2],
              waits[std::min<qsizetype>(waits.size() - 1, waits.size() * 95 / 100)], waits.last());
        qInfo("  memory: idle %lld MiB, a case's highest %lld MiB above it, now %lld MiB above it",
              m_idleKb / 1024, peak / 1024,
              (ProcessWatch::rssNowKb({pid_t(m_server.processId())}) - m_idleKb) / 1024);
        // What the allow-list is measured against: the files opened, /proc's by their kind.
        QStringList opened;
        for (const QString& path : std::as_const(m_openedFiles))
            opened << QString(path).replace(QRegularExpression(QStringLiteral("^/proc/\\d+/")),
                                            QStringLiteral("/proc/<pid>/"));
        opened.sort();
        opened.removeDuplicates();
        qInfo("  files opened after warm-up (%lld): %s", opened.size(),
              qPrintable(opened.join(u", ")));
        const QJsonObject stats = askServer({{"cmd", "stats"}});
        for (const char* key : {"listener", "family", "wire", "variant"}) {
            QList<std::pair<int, QString>> counts;
            const QJsonObject table = stats.value(QLatin1StringView(key)).toObject();
            int total = 0;
            for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
                counts.append({it.value().toInt(), it.key()});
                total += it.value().toInt();
            }
            std::sort(counts.begin(), counts.end(), std::greater<>());
            QStringList shown;
            for (qsizetype i = 0; i < std::min<qsizetype>(counts.size(), 40); ++i)
                shown << QStringLiteral("%1 %2").arg(counts[i].second).arg(counts[i].first);
            if (counts.size() > 40)
                shown << QStringLiteral("and %1 more kinds").arg(counts.size() - 40);
            // The wire's oddities overlap: one answer can have several, or none.
            qInfo("  answers by %s (%d): %s", key, total, qPrintable(shown.join(u", ")));
        }
        // Last, where a log cut to its ends still shows them: what failed the run.
        QList<std::pair<quint32, Finding>> unknown;
        for (const CaseRecord& record : std::as_const(m_records))
            for (const Finding& finding : record.unknown)
                unknown.append({record.seed, finding});
        qInfo("  findings no open fixture row explains (%lld)%s%s", unknown.size(),
              unknown.isEmpty() ? "" : ":\n", qPrintable(describe(unknown)));
    }

    static QString describe(const QList<std::pair<quint32, Finding>>& found) {
        QStringList lines;
        for (const auto& [seed, finding] : found)
            lines << QStringLiteral("seed %1, %2: %3").arg(seed).arg(finding.kind, finding.detail);
        return lines.join(u'\n');
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("STATION_NETWORK_CONTROL"),
                 "run this inside the station network (tests/station_network/run-in-network)");
        m_verbose = qEnvironmentVariableIntValue("HOSTILE_VERBOSE") != 0;
        m_hoverRichText = qEnvironmentVariableIntValue("HOSTILE_HOVER_RICH_TEXT") != 0;
        if (!qEnvironmentVariableIsEmpty("HOSTILE_BUDGET_S"))
            m_budgetSeconds = qEnvironmentVariableIntValue("HOSTILE_BUDGET_S");
        loadFoundSeeds();
        startServer();
        if (QTest::currentTestFailed())
            return;
        m_tuner.open();
        if (QTest::currentTestFailed())
            return;
        m_player = m_tuner.player;
        m_probe = std::make_unique<GuiProbe>();
        warmUp();
        if (QTest::currentTestFailed())
            return;
        m_listening = listeningNow();
        QSet<pid_t> notOurs{pid_t(m_server.processId())};
        m_watch = std::make_unique<ProcessWatch>(
            [this](const QString& path) { return fileAllowed(path); },
            [this](const QString& endpoint) { return endpointAllowed(endpoint); }, m_listening,
            notOurs);
        QVERIFY2(m_watch->whyNot().isEmpty(), qPrintable(m_watch->whyNot()));
        qInfo("watching %lld mounts; idle at %lld MiB", qsizetype(m_watch->watchedMounts().size()),
              m_idleKb / 1024);
        g_previousHandler = qInstallMessageHandler(NoteLogLine);
        m_hang = std::make_unique<HangWatch>();
        m_runClock.start();
    }
    void cleanupTestCase() {
        qInstallMessageHandler(g_previousHandler);
        m_hang.reset();
        report();
        m_watch.reset();
        m_probe.reset();
        m_tuner.close();
        if (m_server.state() == QProcess::Running) {
            m_server.terminate();
            if (!m_server.waitForFinished(10000))
                m_server.kill();
        }
    }

    // Each seed of the fixture again: a row still open may find what it found (that is the
    // hole, not yet mended), and nothing else; a mended row finds nothing.
    void seedsThatFoundSomethingFindNothingNew() {
        if (!qEnvironmentVariableIsEmpty("HOSTILE_CASES"))
            QSKIP("HOSTILE_CASES names the cases to run");
        QList<std::pair<quint32, Finding>> unknown;
        QList<quint32> seeds;
        for (const FoundSeed& row : std::as_const(m_found))
            if (!seeds.contains(row.seed))
                seeds.append(row.seed);
        for (quint32 seed : seeds) {
            QList<FoundSeed> rows;
            std::copy_if(m_found.cbegin(), m_found.cend(), std::back_inserter(rows),
                         [seed](const FoundSeed& row) { return row.seed == seed; });
            for (const Finding& finding : runAndJudge(seed, rows))
                unknown.append({seed, finding});
        }
        QVERIFY2(unknown.isEmpty(), qPrintable(describe(unknown)));
    }

    // Cases from the run seed until the budget is spent (or the cases HOSTILE_CASES names).
    void hostileCasesFindNothingNew() {
        QList<quint32> named;
        for (const QString& text :
             qEnvironmentVariable("HOSTILE_CASES").split(u',', Qt::SkipEmptyParts))
            named.append(text.trimmed().toUInt());
        quint32 runSeed = QRandomGenerator::system()->generate();
        if (!qEnvironmentVariableIsEmpty("HOSTILE_SEED"))
            runSeed = qEnvironmentVariable("HOSTILE_SEED").toUInt();
        if (named.isEmpty())
            qInfo("run seed %u (HOSTILE_SEED=%u repeats this run), budget %d s", runSeed, runSeed,
                  m_budgetSeconds);
        QRandomGenerator run(runSeed);
        QElapsedTimer budget;
        budget.start();
        QList<std::pair<quint32, Finding>> unknown;
        for (qsizetype i = 0;; ++i) {
            quint32 seed = 0;
            if (!named.isEmpty()) {
                if (i == named.size())
                    break;
                seed = named[i];
            } else {
                if (budget.elapsed() / 1000 + kCaseRoomSeconds > m_budgetSeconds && i > 0)
                    break;
                seed = run.generate();
            }
            for (const Finding& finding : runAndJudge(seed))
                unknown.append({seed, finding});
        }
        QVERIFY2(unknown.isEmpty(), qPrintable(describe(unknown)));
    }
};

// QTEST_MAIN's, with no cap on the number of messages: a long run writes a few lines a case.
int main(int argc, char** argv) {
    // As the program's own main does (shell/main.cpp): the memory measured is the program's.
    mallopt(M_ARENA_MAX, 2);
    QApplication app(argc, argv);
    // The whole run is two test functions: QtTest's own limit for one (5 minutes) would end a run
    // of the default budget's length before its end.
    const int budget = qEnvironmentVariableIsEmpty("HOSTILE_BUDGET_S")
                           ? kDefaultBudgetSeconds
                           : qEnvironmentVariableIntValue("HOSTILE_BUDGET_S");
    qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((budget + 1800) * 1000LL));
    app.setAttribute(Qt::AA_Use96Dpi, true);
    HostileServerTest test;
    QStringList arguments = app.arguments();
    arguments << QStringLiteral("-maxwarnings") << QStringLiteral("0");
    return QTest::qExec(&test, arguments);
}
#include "test_hostile_server.moc"
