// The real window in the station network, one fault at a time: a click on the station the
// fault hits ends in that fault's own status, the window never stops answering, nothing local
// is opened, no other station's click reaches the local relay, and the next click on a healthy
// station plays its tone. And a stream that breaks off while playing is reached again by
// itself, within bounds.
#include "tests/support/fault_watch.h"
#include "tests/support/live_tuner.h"
#include "tests/support/station_network_client.h"
#include "tuning/address_table.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLoggingCategory>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>

using namespace tuner;
using namespace tuner::testing;

namespace {

constexpr int kHealthyEntry = 1; // 按钮5, an ASX on hosta leading to MMS over HTTP
const char* const kHealthyButton = "按钮5";
constexpr int kRelayEntry = 14; // the local relay, on this machine

// Whether the servers were asked anything at the host and port of `address` since `since` (the
// probe's clock): the servers log every request they read.
bool AskedAt(const QUrl& address, double since) {
    const QJsonObject answer =
        askNetwork("STATION_NETWORK_CONTROL", {{"cmd", "requests"}, {"since", since}});
    if (!answer.value(QStringLiteral("ok")).toBool())
        QTest::qFail("the servers did not say what they were asked", __FILE__, __LINE__);
    for (const QJsonValue& request : answer.value(QStringLiteral("requests")).toArray()) {
        const QJsonObject fields = request.toObject();
        if (fields.value(QStringLiteral("host")).toString() == address.host() &&
            fields.value(QStringLiteral("port")).toInt() == address.port(80))
            return true;
    }
    return false;
}

// Every line the process logs while one of these lives, kept to be looked at; the resolver's
// debug lines (which name every address it fetches) are kept but not printed.
class LogLines {
public:
    LogLines() : m_previous(qInstallMessageHandler(&LogLines::handle)) {
        s_current = this;
        QLoggingCategory::setFilterRules(QStringLiteral("tavrello.resolver.debug=true"));
    }
    ~LogLines() {
        QLoggingCategory::setFilterRules({});
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The lines that hold a control character (a terminal's escape sequence, a line break).
    QStringList withControls() const {
        const QMutexLocker lock(&m_mutex);
        QStringList found;
        for (const QString& line : m_lines)
            if (std::ranges::any_of(line, [](QChar c) {
                    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
                }))
                found << line;
        return found;
    }
    void clear() {
        const QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        {
            const QMutexLocker lock(&s_current->m_mutex);
            s_current->m_lines << text;
        }
        if (type != QtDebugMsg || qstrcmp(context.category, "tavrello.resolver") != 0)
            s_current->m_previous(type, context, text);
    }

    static inline LogLines* s_current = nullptr;
    QtMessageHandler m_previous;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace

class StationFaultsTest : public QObject {
    Q_OBJECT

    LiveTuner m_tuner;
    MediaPlayerWidget* m_player = nullptr;
    GuiProbe* m_probe = nullptr;
    LogLines* m_log = nullptr;
    QString m_baitFolder; // the local file hostile playlists name lives here

    void click(const QString& button) { m_tuner.click(button); }
    // Clicks `button` and waits until its entry sounds and the status line says so.
    void playHealthy(const QString& button, int entry) {
        const double since = monotonicNow();
        click(button);
        QVERIFY2(heardAt(entry, since, 10).has_value(), qPrintable(m_player->statusText()));
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Playing"), 10000);
    }
    void checkAnsweredThroughout(const QString& what) {
        const qint64 worst = m_probe->worstWaitMs();
        qInfo("%s: the GUI thread handled every posted event within %lld ms", qPrintable(what),
              worst);
        QVERIFY2(worst <= kFrozenAfterMs * timeScale(),
                 qPrintable(QStringLiteral("%1: an event waited %2 ms").arg(what).arg(worst)));
    }
    // Drops the playing streams of `entry` now; they stay refused until the fault is cleared.
    static bool dropStreams(int entry) {
        return askControl({{"cmd", "set_fault"}, {"entry", entry}, {"mode", "drop-after:0"}});
    }
    static bool clearFault(int entry) {
        return askControl({{"cmd", "clear_fault"}, {"entry", entry}});
    }
    // What the servers were asked since `since` (the probe's clock, which is theirs).
    static qsizetype requestsSince(double since) {
        const QJsonArray log =
            askNetwork("STATION_NETWORK_CONTROL", {{"cmd", "requests"}, {"since", since}})
                .value(QStringLiteral("requests"))
                .toArray();
        return std::count_if(log.cbegin(), log.cend(), [](const QJsonValue& line) {
            return line.toObject().value(QStringLiteral("kind")).toString() == u"request";
        });
    }
    // As the mouse resting on the status line: Qt shows its tool-tip, if it has one, now.
    void showStatusToolTip() {
        auto* line = m_player->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(line);
        const QPoint at = line->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, line->mapToGlobal(at));
        QApplication::sendEvent(line, &hover);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == u"qtooltip_label" && widget->isVisible())
                widget->grab(); // laid out and painted
        QToolTip::hideText();
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("STATION_NETWORK_CONTROL"),
                 "run this inside the station network (tests/station_network/run-in-network)");
        m_baitFolder = qEnvironmentVariable("STATION_NETWORK_DIR") + "/local-files";
        QVERIFY(QDir(m_baitFolder).exists(QStringLiteral("radio.asf")));
        // Every sound check below rests on the probe: it must answer from the start.
        QVERIFY2(silentNow(), "the null sink sounds before anything played");
        m_tuner.open();
        if (QTest::currentTestFailed())
            return;
        m_player = m_tuner.player;
        m_probe = new GuiProbe();
        m_log = new LogLines();
    }
    void cleanupTestCase() {
        delete m_log;
        delete m_probe;
        m_tuner.close();
    }
    void cleanup() {
        askControl({{"cmd", "clear_faults"}});
        // Links are never clicked here: a web page opening would mean a click went astray.
        QVERIFY(!m_tuner.openedWebPage());
    }

    void eachFaultEndsInItsOwnStatusAndTheNextClickPlays_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status");   // what the status line ends on; empty: it plays
        QTest::addColumn<int>("mostRequests"); // asked of the servers from the click on; 0: any
        // Entries alone on their host where the fault hits the whole host. Entry 4 (按钮3) is
        // an ASX playlist, 7 (按钮8) an MMS stream, 14 (按钮19) the relay's HTTP stream.
        const struct {
            const char* name;
            const char* button;
            int entry;
            const char* fault;
            const char* status;
            int mostRequests = 0;
        } rows[] = {
            {"host does not resolve", "按钮9", 2, "unresolvable", "Server not found"},
            {"port refused", "按钮8", 7, "refused", "Connection refused"},
            {"relay not running", "按钮19", 14, "refused", "Connection refused"},
            {"server never answers", "按钮13", 17, "blackhole", "Connection timed out"},
            {"playlist: headers, then nothing", "按钮3", 4, "stall-after-headers",
             "Connection timed out"},
            {"stream: headers, then nothing", "按钮8", 7, "stall-after-headers",
             "Connection timed out"},
            {"playlist drips a byte a second", "按钮3", 4, "drip", "Connection timed out"},
            {"stream drips a byte a second", "按钮19", 14, "drip", "Connection timed out"},
            {"playlist not found", "按钮3", 4, "http-404", "Server error (HTTP 404)"},
            {"server error", "按钮14", 21, "http-500", "Server error (HTTP 500)"},
            {"stream not found", "按钮19", 14, "http-404", "Server error (HTTP 404)"},
            {"web page instead of a playlist", "按钮3", 4, "html", "Format not supported"},
            {"garbage playlist", "按钮3", 4, "garbage", "Format not supported"},
            {"broken playlist", "按钮3", 4, "truncated-asx", "Playlist unreadable"},
            {"10 MB playlist", "按钮3", 4, "huge-asx", "Playlist too large"},
            {"playlist names itself", "按钮12", 23, "self-ref", "Playlist refers to itself"},
            {"two playlists name each other", "按钮2", 20, "mutual-ref",
             "Playlist refers to itself"},
            {"playlist names a file", "按钮2", 20, "file-ref", "Address not allowed"},
            // Paths without a scheme are the server's own paths, as a browser reads them: it
            // has none of them, and no local file is opened.
            {"playlist names local addresses", "按钮2", 20, "local-ref", "Server error (HTTP 404)"},
            {"redirect loop", "按钮3", 4, "redirect-loop", "Too many redirects"},
            {"MMS server closes at once", "按钮8", 7, "mms-close", "Server sent no stream"},
            {"first ref dead, second alive", "按钮14", 21, "dead-first-ref", ""},
            {"one tag full of attributes", "按钮3", 4, "quadratic-asx", ""},
            {"an unclosed quote on a huge line", "按钮3", 4, "quadratic-asx-quotes", ""},
            {"thousands of unreachable refs", "按钮3", 4, "many-refs", "Playlist too large"},
            // The station hosts count as the internet: what they send may not lead to this
            // machine (the relay among what listens here) or to the network it is on.
            {"playlist naming the local relay", "按钮3", 4, "relay-ref", "Address not allowed"},
            {"redirect to the listener's network", "按钮3", 4, "redirect-lan",
             "Address not allowed"},
            // A stream may not send the engine on to this machine either.
            {"stream redirects to the local relay", "按钮3", 4, "stream-redirect-relay",
             "Connection refused"},
            {"thousands of relative refs", "按钮3", 4, "many-relative-refs", "Playlist too large"},
            {"a 250,000-character title", "按钮3", 4, "long-title", ""},
            {"M3U", "按钮3", 4, "m3u", ""},
            {"extended M3U", "按钮3", 4, "m3u-ext", ""},
            {"PLS", "按钮3", 4, "pls", ""},
            {"M3U as plain text", "按钮3", 4, "m3u-as-text", ""},
            {"extended M3U as bytes", "按钮3", 4, "m3u-ext-as-octet", ""},
            {"PLS as plain text", "按钮3", 4, "pls-as-text", ""},
            {"M3U naming listeners", "按钮3", 4, "m3u-srt", "Address not allowed"},
            {"ref relative to the server's root", "按钮3", 4, "relative-ref", ""},
            {"ref up from the playlist's folder", "按钮14", 21, "dotdot-ref", ""},
            {"ref to an MMS path over HTTP", "按钮3", 4, "http-mms-ref", ""},
            {"first ref ends before any sound", "按钮3", 4, "ends-before-sound", ""},
            {"playlist with a NUL after it", "按钮3", 4, "nul-tail", ""},
            // Compressed though the tuner asked for the playlist as it is: never inflated.
            {"300 bytes of gzip for a 256 KiB M3U", "按钮3", 4, "gzip-m3u", "Format not supported"},
            {"10 KB of gzip for a 10 MB playlist", "按钮3", 4, "gzip-huge-asx",
             "Format not supported"},
            {"12 MiB of gzip", "按钮3", 4, "gzip-large-asx", "Format not supported"},
            // As many entries as the bytes can spell, each a path nobody serves: the first a
            // click tries are read, the rest never made.
            {"M3U of 131,068 one-letter lines", "按钮3", 4, "m3u-one-letter", "Playlist too large"},
            {"PLS of 22,769 one-letter files", "按钮3", 4, "pls-one-letter", "Playlist too large"},
            {"ASX of 16,382 bare one-letter refs", "按钮3", 4, "asx-bare-refs",
             "Playlist too large"},
            {"control characters in the refs", "按钮3", 4, "log-injection", ""},
            {"UTF-8 playlist cut in a character", "按钮3", 4, "utf8-cut-char", ""},
            {"GBK playlist cut in a character", "按钮3", 4, "gbk-cut-char", ""},
            {"GBK euro sign", "按钮3", 4, "gbk-euro", ""},
            {"redirect to a certificate nobody trusts", "按钮3", 4, "tls-untrusted",
             "Certificate not trusted"},
            // What has the engine's FFmpeg open more by itself, where the stream should be: the
            // playlist's fetch, and the engine's open (which may try twice), and no more.
            {"an SDP description", "按钮3", 4, "sdp", "Format not supported", 3},
            {"an ffconcat list naming an SDP description", "按钮3", 4, "ffconcat",
             "Format not supported", 3},
            {"an HLS master playlist of 30,000 variants", "按钮3", 4, "hls-master",
             "Format not supported", 3},
            {"a DASH manifest", "按钮3", 4, "dash", "Format not supported", 3},
            // A stream's own title: plain text, cut, and nothing it names is opened.
            {"a stream title naming a local picture, with control characters", "按钮3", 4,
             "icy-markup-title", ""},
            {"a title of a million characters in the stream's tag", "按钮3", 4, "long-title-tag",
             ""},
            {"a stream over HTTPS from an authority the system trusts", "按钮3", 4, "https-ref",
             ""},
        };
        for (const auto& row : rows)
            QTest::newRow(row.name)
                << QString::fromUtf8(row.button) << row.entry << QString::fromUtf8(row.fault)
                << QString::fromUtf8(row.status) << row.mostRequests;
    }
    void eachFaultEndsInItsOwnStatusAndTheNextClickPlays() {
        QFETCH(QString, button);
        QFETCH(int, entry);
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QFETCH(int, mostRequests);
        QVERIFY(askControl({{"cmd", "set_fault"}, {"entry", entry}, {"mode", fault}}));
        FolderWatch bait(m_baitFolder);
        QVERIFY(bait.watching());

        m_probe->restart();
        m_log->clear();
        // A listener the player started would show as a port bound or listened on (an srt:// ref
        // names UDP 19351, an SDP description 45678 and 45679).
        const QSet<int> bound = boundUdpPorts();
        const QSet<int> listening = listeningTcpPorts();
        QSet<int> newlyBound;
        QSet<int> newlyListening;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            newlyBound += boundUdpPorts() - bound;
            newlyListening += listeningTcpPorts() - listening;
        });
        look.start(10);
        const double clicked = monotonicNow();
        QElapsedTimer sinceClick;
        sinceClick.start();
        click(button);
        if (status.isEmpty()) {
            QVERIFY2(heardAt(entry, clicked, 10).has_value(), qPrintable(m_player->statusText()));
            QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Playing"), 10000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_player->statusText(), status, 15000);
            qInfo("%s: \"%s\" after %lld ms", qPrintable(fault), qPrintable(status),
                  sinceClick.elapsed());
            // What played before falls silent (once the sound already on its way is out).
            QVERIFY(silentAt(clicked, 3).has_value());
            QVERIFY(soundingNow().isEmpty());
        }
        // The mouse rests on the status line: its tool-tip, when it has one, is shown.
        showStatusToolTip();
        checkAnsweredThroughout(fault);
        QVERIFY2(!bait.touched(), "a local file named by a playlist or a title was opened");
        look.stop();
        QVERIFY2(newlyBound.isEmpty(), "something bound a UDP port");
        QVERIFY2(newlyListening.isEmpty(), "something listened on a TCP port");
        if (mostRequests > 0) {
            const qsizetype asked = requestsSince(clicked);
            qInfo("%s: %lld requests", qPrintable(fault), qint64(asked));
            QVERIFY(asked <= mostRequests);
        }
        // Only the relay's own button reaches the relay (and does, where it listens).
        const std::string_view relay = AddressEntry(kRelayEntry);
        const bool relayAsked =
            AskedAt(QUrl(QString::fromLatin1(relay.data(), qsizetype(relay.size()))), clicked);
        if (entry != kRelayEntry)
            QVERIFY2(!relayAsked, "a click on another station reached the local relay");
        else if (fault != u"refused")
            QVERIFY(relayAsked);
        // However long the playlist's or the stream's title, the status line holds at most a
        // title's worth, and no control character.
        const QString shown = m_player->statusText();
        QVERIFY(shown.size() <= QStringLiteral("Playing: ").size() + 256);
        QVERIFY2(std::none_of(shown.cbegin(), shown.cend(),
                              [](QChar c) { return c.category() == QChar::Other_Control; }),
                 qPrintable(shown));
        // Whatever the addresses hold, no log line can move a terminal's cursor or forge a line.
        const QStringList unsafe = m_log->withControls();
        QVERIFY2(unsafe.isEmpty(),
                 qPrintable(unsafe.join(u'\n').toUtf8().toPercentEncoding(" :/")));

        QVERIFY(clearFault(entry));
        playHealthy(QString::fromUtf8(kHealthyButton), kHealthyEntry);
    }

    // A radio names the song now on air in its stream (ICY): the status line follows every change
    // within a second of the new song's sound, each song sounding a tone of its own.
    void theStatusLineFollowsEverySongChange() {
        QFile table(qEnvironmentVariable("STATION_NETWORK_STATIONS"));
        QVERIFY(table.open(QIODevice::ReadOnly));
        const QJsonArray songs = QJsonDocument::fromJson(table.readAll())
                                     .object()
                                     .value(QStringLiteral("stream_titles"))
                                     .toObject()
                                     .value(QStringLiteral("icy-titles"))
                                     .toObject()
                                     .value(QStringLiteral("songs"))
                                     .toArray();
        QCOMPARE(songs.size(), 2);
        const int entry = 17; // 按钮13
        QVERIFY(askControl({{"cmd", "set_fault"}, {"entry", entry}, {"mode", "icy-titles"}}));
        QList<std::pair<QString, double>> shown;
        const auto noting = connect(m_player, &MediaPlayerWidget::stateChanged, this,
                                    [&shown](const PlayerState& state) {
                                        shown.append({StatusText(state), monotonicNow()});
                                    });
        m_probe->restart();
        const double clicked = monotonicNow();
        click(QStringLiteral("按钮13"));
        QVERIFY(heardAt(entry, clicked, 10).has_value());
        for (const QJsonValue& song : songs) {
            const int tone = song[QStringLiteral("tone_entry")].toInt();
            const QString status = "Playing: " + song[QStringLiteral("title")].toString();
            const ProbeMoment heard = heardAt(tone, clicked, 20);
            QVERIFY2(heard.has_value(), qPrintable(status));
            QTRY_COMPARE_WITH_TIMEOUT(m_player->statusText(), status, 5000);
            const auto first = std::find_if(shown.cbegin(), shown.cend(),
                                            [&](const auto& line) { return line.first == status; });
            QVERIFY(first != shown.cend());
            qInfo("\"%s\" shown %+.2f s from its song's sound", qPrintable(status),
                  first->second - *heard);
            QVERIFY2(std::abs(first->second - *heard) < 1.0, qPrintable(status));
        }
        disconnect(noting);
        checkAnsweredThroughout(QStringLiteral("icy-titles"));
        QVERIFY(clearFault(entry));
        playHealthy(QString::fromUtf8(kHealthyButton), kHealthyEntry);
    }

    // The stream drops while playing and its server is back 5 s later: the same station
    // sounds again without a click, and the status line said what was going on meanwhile.
    void aDroppedStreamIsReachedAgainByItself() {
        playHealthy(QStringLiteral("按钮8"), 7);
        QSignalSpy states(m_player, &MediaPlayerWidget::stateChanged);
        m_probe->restart();
        const double dropped = monotonicNow();
        QVERIFY(dropStreams(7));
        QVERIFY(goneAt(7, dropped, 10).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Reconnecting (try "), 10000);
        QTest::qWait(std::max(0, int((dropped + 5 - monotonicNow()) * 1000)));
        QVERIFY(!m_player->statusText().startsWith("Playing"));
        const double restored = monotonicNow();
        QVERIFY(clearFault(7));
        const ProbeMoment back = heardAt(7, restored, 20);
        QVERIFY2(back.has_value(), qPrintable(m_player->statusText()));
        qInfo("sounding again %.2f s after the server was back", *back - restored);
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Playing"), 10000);
        checkAnsweredThroughout(QStringLiteral("reconnecting"));
        bool saidReconnecting = false;
        for (const QList<QVariant>& signal : states)
            saidReconnecting |=
                signal.at(0).value<PlayerState>().phase == PlayerPhase::Reconnecting;
        QVERIFY(saidReconnecting);
    }

    // A stream that stops sending while its connection stays open, or sends a byte now and
    // then, never ends by itself: the player notices the silence, says so, reaches the
    // station again, and plays on once the server sends again.
    void aStreamThatFallsSilentIsReachedAgain_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("fault");
        QTest::newRow("MMS over HTTP stops sending")
            << QStringLiteral("按钮8") << 7 << QStringLiteral("stall-after:2");
        QTest::newRow("MMS over HTTP sends a byte every 3 s")
            << QStringLiteral("按钮8") << 7 << QStringLiteral("trickle-after:2");
        QTest::newRow("HTTP stream stops sending")
            << QStringLiteral("按钮11") << 3 << QStringLiteral("stall-after:2");
    }
    void aStreamThatFallsSilentIsReachedAgain() {
        QFETCH(QString, button);
        QFETCH(int, entry);
        QFETCH(QString, fault);
        QVERIFY(askControl({{"cmd", "set_fault"}, {"entry", entry}, {"mode", fault}}));
        QSignalSpy states(m_player, &MediaPlayerWidget::stateChanged);
        m_probe->restart();
        playHealthy(button, entry);
        const ProbeMoment silent = goneAt(entry, monotonicNow(), 10);
        QVERIFY(silent.has_value());
        QElapsedTimer sinceSilent;
        sinceSilent.start();
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Reconnecting (try "), 20000);
        qInfo("%s: \"%s\" %lld ms after the sound stopped", qPrintable(fault),
              qPrintable(m_player->statusText()), sinceSilent.elapsed());
        // Between the sound and the reconnecting, the status line said it waited for data.
        QList<PlayerPhase> phases;
        for (const QList<QVariant>& signal : states)
            phases.append(signal.at(0).value<PlayerState>().phase);
        const qsizetype playing = phases.indexOf(PlayerPhase::Playing);
        QVERIFY(playing >= 0);
        QVERIFY(phases.indexOf(PlayerPhase::Buffering, playing) > playing);
        const double restored = monotonicNow();
        QVERIFY(clearFault(entry));
        const ProbeMoment back = heardAt(entry, restored, 30);
        QVERIFY2(back.has_value(), qPrintable(m_player->statusText()));
        qInfo("sounding again %.2f s after the server sent again", *back - restored);
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Playing"), 10000);
        checkAnsweredThroughout(fault);
    }

    // A stream that stays gone is tried a bounded number of times, each after a longer pause,
    // and ends in a clear error.
    void aStreamThatStaysGoneEndsInAClearError() {
        playHealthy(QStringLiteral("按钮9"), 2);
        QList<int> tries;
        QList<qint64> triedAtMs;
        QElapsedTimer sinceDrop;
        auto noteTries = connect(m_player, &MediaPlayerWidget::stateChanged, this,
                                 [&](const PlayerState& state) {
                                     if (state.phase == PlayerPhase::Reconnecting &&
                                         (tries.isEmpty() || tries.last() != state.reconnectTry)) {
                                         tries.append(state.reconnectTry);
                                         triedAtMs.append(sinceDrop.elapsed());
                                     }
                                 });
        m_probe->restart();
        sinceDrop.start();
        QVERIFY(dropStreams(2));
        QTRY_COMPARE_WITH_TIMEOUT(m_player->statusText(), QStringLiteral("Connection lost"), 60000);
        disconnect(noteTries);
        qInfo("gave up %lld ms after the drop; tries began at %s ms", sinceDrop.elapsed(),
              qPrintable(QStringList([&] {
                             QStringList list;
                             for (qint64 ms : triedAtMs)
                                 list << QString::number(ms);
                             return list;
                         }())
                             .join(", ")));
        QCOMPARE(tries, (QList<int>{1, 2, 3, 4, 5}));
        // Each pause is longer than the one before it.
        for (qsizetype i = 2; i < triedAtMs.size(); ++i)
            QVERIFY2(triedAtMs[i] - triedAtMs[i - 1] > triedAtMs[i - 1] - triedAtMs[i - 2],
                     qPrintable(QString::number(i)));
        QVERIFY(soundingNow().isEmpty());
        checkAnsweredThroughout(QStringLiteral("giving up"));
        QVERIFY(clearFault(2));
        playHealthy(QString::fromUtf8(kHealthyButton), kHealthyEntry);
    }

    // A click on another station while a broken one is being reached again: the click wins,
    // and the broken station never comes back on its own afterwards.
    void aClickWinsOverReconnecting() {
        playHealthy(QStringLiteral("按钮8"), 7);
        QVERIFY(dropStreams(7));
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith("Reconnecting (try "), 10000);
        playHealthy(QString::fromUtf8(kHealthyButton), kHealthyEntry);
        const double restored = monotonicNow();
        QVERIFY(clearFault(7));
        // Longer than the pauses before the next tries of the old station would have been.
        QVERIFY(!heardAt(7, restored, 8).has_value());
        QCOMPARE(soundingNow(), QList<int>{kHealthyEntry});
        QVERIFY(m_player->statusText().startsWith("Playing"));
    }
};

QTEST_MAIN(StationFaultsTest)
#include "test_station_faults.moc"
