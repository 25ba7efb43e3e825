// The player's state machine and status line, driven by event sequences; how engine and
// resolver failures are told apart; and the status line in Chinese.
#include "player/engine_failures.h"
#include "player/player_state.h"
#include "player/player_translation.h"

#include <QTest>
#include <mpv/client.h>

using namespace tuner;
namespace ev = tuner::player_event;

// Drives the player's state functions and failure classifiers from tables, with no engine, network
// or window. Slots ending in _data fill a table, and the slot of the same name then runs once per
// row. Event lists pass through run(), which folds them into a PlayerState that StatusText turns
// into words. The other tables hand log lines, engine error codes and resolver reasons to the
// functions that pick a Failure. The types declared here travel through those tables, so they must
// be metatypes, declared at global scope before addColumn or QFETCH uses them. The last test
// installs a translation that outlives it, so the order of the slots matters.
Q_DECLARE_METATYPE(QList<tuner::PlayerEvent>)
Q_DECLARE_METATYPE(tuner::PlayerPhase)
Q_DECLARE_METATYPE(tuner::Failure)
Q_DECLARE_METATYPE(std::optional<tuner::Failure>)

namespace {

using Events = QList<PlayerEvent>;

// Folds the events, in order, over a fresh PlayerState, each result being the input of the next
// step. The first Opened brings the generation from 0 to 1, which is why the events after it in
// the tables carry 1, and those after a second Opened carry 2. An empty list gives back the fresh
// state: Idle, generation 0.
PlayerState run(const Events& events) {
    PlayerState state;
    for (const PlayerEvent& event : events)
        state = ApplyPlayerEvent(state, event);
    return state;
}

// A status of 0 stands for "no HTTP status known": HttpError with 404 reads "Server error (HTTP
// 404)", while HttpError with 0 reads just "Server error".
Failure failure(FailureKind kind, int status = 0) {
    return Failure{kind, status};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and statusesInChinese relies on
// this: a test placed after it that expects English from StatusText would get Chinese.
class PlayerStateTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is a whole history, starting from a fresh state, with the phase, generation and
    // text it must end in. Opened and Cleared carry no generation because they begin a new one;
    // the other events name the generation they belong to and count only if it is the current one.
    // For example Opened, Opened, Started{1} stays at Connecting in generation 2, and Opened,
    // Started{2} stays at Connecting in generation 1.
    void sequences_data() {
        QTest::addColumn<Events>("events");
        QTest::addColumn<PlayerPhase>("phase");
        QTest::addColumn<quint64>("generation");
        QTest::addColumn<QString>("status");
        using P = PlayerPhase;
        const Failure refused = failure(FailureKind::ConnectionRefused);
        // The members stand in the order of the braces below, so moving one means reordering every
        // row. The generation is a quint64 so that the plain literals take the column's type here:
        // QTest insists on an exact type match when a value is streamed into a row.
        struct Row {
            const char* name;
            Events events;
            PlayerPhase phase;
            quint64 generation;
            const char* status;
        };
        // Neighbouring rows differ by little, and the difference is the rule. Fills of 10, 4, 0 in
        // one wait stay at 10%, and 10, 4, 30 show 30%, but a Started in between begins a new
        // wait, so 80, Started, 5 shows 5%. A pause hides progress without losing it: Opened,
        // pause, resume returns to Connecting, whereas Opened, pause, Started, resume returns to
        // Playing. Stopped, Failed and Cleared close a generation to its later events, and it
        // takes another Opened to play again.
        const Row rows[] = {
            {"before the first write", {}, P::Idle, 0, "Choose a station"},
            {"written", {ev::Opened{}}, P::Connecting, 1, "Connecting…"},
            {"buffering", {ev::Opened{}, ev::Buffering{1, 40}}, P::Buffering, 1, "Buffering 40%"},
            {"playing",
             {ev::Opened{}, ev::Buffering{1, 0}, ev::Started{1}},
             P::Playing,
             1,
             "Playing"},
            {"playing with the stream's title",
             {ev::Opened{}, ev::Started{1}, ev::TitleChanged{1, "Morning Show"}},
             P::Playing,
             1,
             "Playing: Morning Show"},
            {"a title before the sound is kept",
             {ev::Opened{}, ev::TitleChanged{1, "Morning Show"}, ev::Started{1}},
             P::Playing,
             1,
             "Playing: Morning Show"},
            {"the title goes when the stream drops it",
             {ev::Opened{}, ev::Started{1}, ev::TitleChanged{1, "A"}, ev::TitleChanged{1, ""}},
             P::Playing,
             1,
             "Playing"},
            {"buffering again while playing",
             {ev::Opened{}, ev::Started{1}, ev::Buffering{1, 25}},
             P::Buffering,
             1,
             "Buffering 25%"},
            {"the fill only grows within one wait",
             {ev::Opened{}, ev::Started{1}, ev::Buffering{1, 10}, ev::Buffering{1, 4},
              ev::Buffering{1, 0}},
             P::Buffering,
             1,
             "Buffering 10%"},
            {"the fill grows on within one wait",
             {ev::Opened{}, ev::Started{1}, ev::Buffering{1, 10}, ev::Buffering{1, 4},
              ev::Buffering{1, 30}},
             P::Buffering,
             1,
             "Buffering 30%"},
            {"a new wait starts from its own fill",
             {ev::Opened{}, ev::Started{1}, ev::Buffering{1, 80}, ev::Started{1},
              ev::Buffering{1, 5}},
             P::Buffering,
             1,
             "Buffering 5%"},
            {"playing again after buffering",
             {ev::Opened{}, ev::Started{1}, ev::Buffering{1, 25}, ev::Started{1}},
             P::Playing,
             1,
             "Playing"},
            {"paused",
             {ev::Opened{}, ev::Started{1}, ev::PauseChanged{1, true}},
             P::Paused,
             1,
             "Paused"},
            {"resumed",
             {ev::Opened{}, ev::Started{1}, ev::PauseChanged{1, true}, ev::PauseChanged{1, false}},
             P::Playing,
             1,
             "Playing"},
            {"paused while connecting, resumed before the sound",
             {ev::Opened{}, ev::PauseChanged{1, true}, ev::PauseChanged{1, false}},
             P::Connecting,
             1,
             "Connecting…"},
            {"the sound arriving during a pause keeps the pause",
             {ev::Opened{}, ev::PauseChanged{1, true}, ev::Started{1}},
             P::Paused,
             1,
             "Paused"},
            {"resumed after the sound arrived during the pause",
             {ev::Opened{}, ev::PauseChanged{1, true}, ev::Started{1}, ev::PauseChanged{1, false}},
             P::Playing,
             1,
             "Playing"},
            {"buffering during a pause keeps the pause",
             {ev::Opened{}, ev::Started{1}, ev::PauseChanged{1, true}, ev::Buffering{1, 50}},
             P::Paused,
             1,
             "Paused"},
            {"stopped", {ev::Opened{}, ev::Started{1}, ev::Stopped{1}}, P::Stopped, 1, "Stopped"},
            {"stopped while connecting", {ev::Opened{}, ev::Stopped{1}}, P::Stopped, 1, "Stopped"},
            {"nothing to stop before the first write",
             {ev::Stopped{0}},
             P::Idle,
             0,
             "Choose a station"},
            {"the stream ended",
             {ev::Opened{}, ev::Started{1}, ev::Ended{1}},
             P::Ended,
             1,
             "Broadcast ended"},
            {"failed while connecting",
             {ev::Opened{}, ev::Failed{1, refused}},
             P::Failed,
             1,
             "Connection refused"},
            {"failed while playing",
             {ev::Opened{}, ev::Started{1}, ev::TitleChanged{1, "A"},
              ev::Failed{1, failure(FailureKind::ConnectionLost)}},
             P::Failed,
             1,
             "Connection lost"},
            {"a broken stream is being reached again",
             {ev::Opened{}, ev::Started{1}, ev::Reconnecting{1, 2, 5}},
             P::Reconnecting,
             1,
             "Reconnecting (try 2 of 5)…"},
            {"reached again: buffering, then playing",
             {ev::Opened{}, ev::Started{1}, ev::Reconnecting{1, 1, 5}, ev::Buffering{1, 30}},
             P::Buffering,
             1,
             "Buffering 30%"},
            {"reached again and playing",
             {ev::Opened{}, ev::Started{1}, ev::Reconnecting{1, 1, 5}, ev::Started{1}},
             P::Playing,
             1,
             "Playing"},
            {"the last try failed",
             {ev::Opened{}, ev::Started{1}, ev::Reconnecting{1, 5, 5},
              ev::Failed{1, failure(FailureKind::ConnectionLost)}},
             P::Failed,
             1,
             "Connection lost"},
            {"stopped while reconnecting",
             {ev::Opened{}, ev::Started{1}, ev::Reconnecting{1, 3, 5}, ev::Stopped{1}},
             P::Stopped,
             1,
             "Stopped"},
            {"an abandoned address does not reconnect",
             {ev::Opened{}, ev::Started{1}, ev::Opened{}, ev::Reconnecting{1, 1, 5}},
             P::Connecting,
             2,
             "Connecting…"},
            {"no failure after a stop",
             {ev::Opened{}, ev::Stopped{1}, ev::Failed{1, refused}, ev::Started{1}},
             P::Stopped,
             1,
             "Stopped"},
            {"nothing after a failure",
             {ev::Opened{}, ev::Failed{1, refused}, ev::Started{1}, ev::Buffering{1, 5},
              ev::PauseChanged{1, true}},
             P::Failed,
             1,
             "Connection refused"},
            {"the next write after a failure plays",
             {ev::Opened{}, ev::Failed{1, refused}, ev::Opened{}, ev::Started{2}},
             P::Playing,
             2,
             "Playing"},
            {"the same address again restarts",
             {ev::Opened{}, ev::Started{1}, ev::TitleChanged{1, "A"}, ev::Opened{}},
             P::Connecting,
             2,
             "Connecting…"},
            {"play after a stop opens again",
             {ev::Opened{}, ev::Started{1}, ev::Stopped{1}, ev::Opened{}, ev::Buffering{2, 10}},
             P::Buffering,
             2,
             "Buffering 10%"},
            {"an empty address clears",
             {ev::Opened{}, ev::Started{1}, ev::Cleared{}},
             P::Idle,
             2,
             "Choose a station"},
            // Events of an abandoned address never show, whatever they say.
            {"abandoned: the old one starts, buffers, names itself, fails and ends",
             {ev::Opened{}, ev::Opened{}, ev::Started{1}, ev::Buffering{1, 50},
              ev::TitleChanged{1, "Old"}, ev::PauseChanged{1, true}, ev::Failed{1, refused},
              ev::Ended{1}, ev::Stopped{1}},
             P::Connecting,
             2,
             "Connecting…"},
            {"abandoned: the old one's failure does not end the new one's playing",
             {ev::Opened{}, ev::Opened{}, ev::Started{2}, ev::Failed{1, refused}},
             P::Playing,
             2,
             "Playing"},
            {"abandoned: the old one's title does not show on the new one",
             {ev::Opened{}, ev::Started{1}, ev::Opened{}, ev::Started{2},
              ev::TitleChanged{1, "Old"}},
             P::Playing,
             2,
             "Playing"},
            {"abandoned by clearing",
             {ev::Opened{}, ev::Cleared{}, ev::Started{1}},
             P::Idle,
             2,
             "Choose a station"},
            {"an event of a later generation is not taken early",
             {ev::Opened{}, ev::Started{2}},
             P::Connecting,
             1,
             "Connecting…"},
        };
        // The values must be streamed in the order of the addColumn calls above. The status goes
        // through fromUtf8 because the expected texts contain non-ASCII characters such as the
        // ellipsis in "Connecting…".
        for (const Row& row : rows)
            QTest::newRow(row.name)
                << row.events << row.phase << row.generation << QString::fromUtf8(row.status);
    }
    // Replays one history and compares its final state; the states in between are not looked at,
    // so a rule about an intermediate step needs a row that ends there.
    void sequences() {
        QFETCH(Events, events);
        QFETCH(PlayerPhase, phase);
        QFETCH(quint64, generation);
        QFETCH(QString, status);
        const PlayerState state = run(events);
        // Phase and generation are compared as well as the text because the text alone is
        // ambiguous: "Connecting…" is right for generation 1 after one Opened and for generation 2
        // after a second, and "Choose a station" appears at generation 0 and, after clearing, at
        // 2.
        QCOMPARE(state.phase, phase);
        QCOMPARE(state.generation, generation);
        QCOMPARE(StatusText(state), status);
    }

    // Pairs failures with the exact English line they produce. A new FailureKind needs a row here,
    // since nothing in the test walks the enum to notice that one is absent.
    void everyFailureHasItsOwnStatus_data() {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("status");
        using K = FailureKind;
        // HttpError takes three rows because its text depends on the status: 404 and 503 must both
        // show their own number, and with no status the bracketed part has to go rather than read
        // "HTTP 0".
        const std::pair<Failure, const char*> rows[] = {
            {failure(K::HostNotFound), "Server not found"},
            {failure(K::ConnectionRefused), "Connection refused"},
            {failure(K::TimedOut), "Connection timed out"},
            {failure(K::HttpError, 404), "Server error (HTTP 404)"},
            {failure(K::HttpError, 503), "Server error (HTTP 503)"},
            {failure(K::HttpError), "Server error"},
            {failure(K::PlaylistUnreadable), "Playlist unreadable"},
            {failure(K::PlaylistEmpty), "Playlist is empty"},
            {failure(K::PlaylistLoop), "Playlist refers to itself"},
            {failure(K::PlaylistTooLarge), "Playlist too large"},
            {failure(K::TooManyRedirects), "Too many redirects"},
            {failure(K::NoStream), "Server sent no stream"},
            {failure(K::AddressRefused), "Address not allowed"},
            {failure(K::FormatNotSupported), "Format not supported"},
            {failure(K::NoAudioOutput), "No sound device available"},
            {failure(K::ConnectionLost), "Connection lost"},
            {failure(K::Unknown), "Cannot play this station"},
        };
        // The expected text doubles as the row's name, which works because no two rows share a
        // text. Inside the loop the name failure means the bound value and hides the helper
        // function.
        for (const auto& [failure, status] : rows)
            QTest::newRow(status) << failure << QString::fromUtf8(status);
    }
    void everyFailureHasItsOwnStatus() {
        QFETCH(Failure, failure);
        QFETCH(QString, status);
        // Opened has to come first: it makes generation 1 current, so that Failed{1, …} is
        // accepted. On a fresh state, at generation 0, the failure would belong to a later
        // generation and be dropped.
        const PlayerState state = run({ev::Opened{}, ev::Failed{1, failure}});
        QCOMPARE(state.phase, PlayerPhase::Failed);
        // The stored failure is compared in full, status included, so a lost 404 shows up here as
        // well as in the text.
        QCOMPARE(state.failure, failure);
        QCOMPARE(StatusText(state), status);
    }

    // Lines as the engine (and FFmpeg through it) writes them.
    void logLinesNameTheirFailure_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<Failure>>("expected");
        using K = FailureKind;
        // An empty optional means that the line gives no reason. The generic "Failed to open …"
        // line is one of these, as it says that opening failed but not why. Where a reason is
        // found, the wording after it does not matter: both resolver messages, "Temporary failure
        // in name resolution" and "Name or service not known", give HostNotFound. "HTTP error 404"
        // yields the status 404, but "5XX" holds no usable number and yields HttpError with status
        // 0.
        const std::pair<const char*, std::optional<Failure>> rows[] = {
            {"tcp: Failed to resolve hostname hosta.example: Temporary failure in name resolution",
             failure(K::HostNotFound)},
            {"tcp: Failed to resolve hostname nohost.invalid: Name or service not known",
             failure(K::HostNotFound)},
            {"tcp: Connection to tcp://127.0.0.1:1 failed: Connection refused",
             failure(K::ConnectionRefused)},
            {"tcp: Connection to tcp://192.0.2.1:80 failed: Connection timed out",
             failure(K::TimedOut)},
            {"http: HTTP error 404 File not found", failure(K::HttpError, 404)},
            {"http: HTTP error 503 Service Unavailable", failure(K::HttpError, 503)},
            {"Server returned 403 Forbidden (access denied)", failure(K::HttpError, 403)},
            {"Server returned 5XX Server Error reply", failure(K::HttpError)},
            {"Failed to recognize file format.", failure(K::FormatNotSupported)},
            {"Could not open/initialize audio device -> no sound.", failure(K::NoAudioOutput)},
            // Lines that name nothing of their own.
            {"Failed to open http://127.0.0.1:1/x.asf.", std::nullopt},
            {"ao/alsa: Playback open error: No such file or directory", std::nullopt},
            {"Failed to initialize audio driver 'sdl'", std::nullopt},
            {"Audio: no audio", std::nullopt},
        };
        // The log line itself names the row, so a failing run shows the text that was misread.
        for (const auto& [line, expected] : rows)
            QTest::newRow(line) << QString::fromUtf8(line) << expected;
    }
    // Comparing optionals covers both directions: a reason that is missed and a reason read into a
    // line that has none both fail.
    void logLinesNameTheirFailure() {
        QFETCH(QString, line);
        QFETCH(std::optional<Failure>, expected);
        QCOMPARE(FailureFromLogLine(line), expected);
    }

    // An engine end is judged from three things: mpv's error code, the failure found in the log,
    // if there was one, and whether sound had started. The rows vary these to fix which one
    // decides when they disagree. The error column is an int, hence the casts of the mpv
    // constants.
    void engineEndsAreSharpenedByTheLog_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<std::optional<Failure>>("logged");
        QTest::addColumn<bool>("started");
        QTest::addColumn<Failure>("expected");
        using K = FailureKind;
        // The log's reason replaces the vague code: without it the same end would be NoStream, as
        // the next row shows. Wrapping the failure in std::optional gives the value the column's
        // exact type.
        QTest::newRow("loading failed, log says refused")
            << int(MPV_ERROR_LOADING_FAILED) << std::optional(failure(K::ConnectionRefused))
            << false << failure(K::ConnectionRefused);
        QTest::newRow("loading failed, log says nothing")
            << int(MPV_ERROR_LOADING_FAILED) << std::optional<Failure>() << false
            << failure(K::NoStream);
        QTest::newRow("some other error, log says nothing")
            << int(MPV_ERROR_GENERIC) << std::optional<Failure>() << false << failure(K::Unknown);
        // The same code and the same silent log as for NoStream, but with started true: a stream
        // that has already played was lost, not missing from the beginning.
        QTest::newRow("loading failed after playing")
            << int(MPV_ERROR_LOADING_FAILED) << std::optional<Failure>() << true
            << failure(K::ConnectionLost);
        // With a silent log the code speaks for itself. The row after this one has the same code
        // with a logged reason, and there the log wins.
        QTest::newRow("unknown format") << int(MPV_ERROR_UNKNOWN_FORMAT) << std::optional<Failure>()
                                        << false << failure(K::FormatNotSupported);
        // An address the engine hands to FFmpeg's RTSP client ends as "unrecognized format"
        // even when the name did not resolve.
        QTest::newRow("unknown format, log says host not found")
            << int(MPV_ERROR_UNKNOWN_FORMAT) << std::optional(failure(K::HostNotFound)) << false
            << failure(K::HostNotFound);
        // A source that opened but holds nothing playable is shown to the listener as an
        // unsupported format, the same result as for an unknown one.
        QTest::newRow("nothing to play")
            << int(MPV_ERROR_NOTHING_TO_PLAY) << std::optional<Failure>() << false
            << failure(K::FormatNotSupported);
        // Here started is true and still the result is not ConnectionLost: a code that names the
        // sound device outweighs the rule that an end after playing is a lost connection.
        QTest::newRow("no sound device")
            << int(MPV_ERROR_AO_INIT_FAILED) << std::optional<Failure>() << true
            << failure(K::NoAudioOutput);
    }
    // Passes the row's three inputs straight to FailureFromEngineEnd; no PlayerState is involved,
    // so an error here lies in the classification and not in the event handling.
    void engineEndsAreSharpenedByTheLog() {
        QFETCH(int, error);
        QFETCH(std::optional<Failure>, logged);
        QFETCH(bool, started);
        QFETCH(Failure, expected);
        QCOMPARE(FailureFromEngineEnd(error, logged, started), expected);
    }

    // The resolver reports a reason and a detail string whose meaning depends on the reason: a
    // host, a host with port, an address, or for HttpError the status in digits. The reason is
    // stored as an int, because the enum is not among the metatypes declared above, and is cast
    // back in the test.
    void resolverFailuresKeepTheirReason_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<Failure>("expected");
        using K = FailureKind;
        using R = ResolveFailure;
        // Only for HttpError does the detail reach the Failure: "404" becomes status 404 and an
        // empty detail becomes status 0. In the other rows the expected status is 0 whatever the
        // detail says, even for "hosta.example:80", whose digits must not be taken for a status.
        const std::tuple<R, const char*, Failure> rows[] = {
            {R::HostNotFound, "hosta.example", failure(K::HostNotFound)},
            {R::ConnectionRefused, "hosta.example:80", failure(K::ConnectionRefused)},
            {R::TimedOut, "hosta.example", failure(K::TimedOut)},
            {R::HttpError, "404", failure(K::HttpError, 404)},
            {R::HttpError, "", failure(K::HttpError)},
            {R::PlaylistUnreadable, "", failure(K::PlaylistUnreadable)},
            {R::PlaylistEmpty, "", failure(K::PlaylistEmpty)},
            {R::PlaylistLoop, "", failure(K::PlaylistLoop)},
            {R::PlaylistTooLarge, "", failure(K::PlaylistTooLarge)},
            {R::TooManyRedirects, "", failure(K::TooManyRedirects)},
            {R::AddressRefused, "file:///etc/passwd", failure(K::AddressRefused)},
        };
        // The reason's number is part of the row name because the detail is not unique:
        // "hosta.example" appears under two reasons, and several rows have an empty detail.
        for (const auto& [reason, detail, expected] : rows)
            QTest::addRow("%d %s", int(reason), detail)
                << int(reason) << QString::fromUtf8(detail) << expected;
    }
    void resolverFailuresKeepTheirReason() {
        QFETCH(int, reason);
        QFETCH(QString, detail);
        QFETCH(Failure, expected);
        QCOMPARE(FailureFromResolver(ResolveFailure(reason), detail), expected);
    }

    // Last: the translation stays installed for the rest of the process.
    void statusesInChinese() {
        // For an English locale the call returns false and the built-in texts stay in use, which
        // the next comparison confirms. This has to be checked before the Chinese installation,
        // which is not undone.
        QVERIFY(!InstallPlayerTranslation(QLocale(QLocale::English, QLocale::UnitedStates)));
        QCOMPARE(StatusText(run({ev::Opened{}})), QStringLiteral("Connecting…"));

        QVERIFY(InstallPlayerTranslation(QLocale(QLocale::Chinese, QLocale::China)));
        // A repeated call must still report success, so a caller may ask again without tracking
        // whether the translation is already in place.
        QVERIFY(InstallPlayerTranslation(QLocale(QLocale::Chinese, QLocale::China))); // once
        // A state holds phase, numbers and title but not the finished sentence; the words are
        // chosen when StatusText is called in the loop below. The rows include texts with values
        // filled in, so a translation that drops a placeholder is caught: Reconnecting{1, 2, 5}
        // must show 2/5, and the title and the HTTP status must survive too.
        const std::pair<PlayerState, const char*> rows[] = {
            {run({}), "请选择电台"},
            {run({ev::Opened{}}), "正在连接…"},
            {run({ev::Opened{}, ev::Buffering{1, 40}}), "正在缓冲 40%"},
            {run({ev::Opened{}, ev::Started{1}, ev::TitleChanged{1, "Morning Show"}}),
             "正在播放：Morning Show"},
            {run({ev::Opened{}, ev::Started{1}, ev::PauseChanged{1, true}}), "已暂停"},
            {run({ev::Opened{}, ev::Started{1}, ev::Reconnecting{1, 2, 5}}),
             "正在重新连接（第 2/5 次）…"},
            {run({ev::Opened{}, ev::Failed{1, failure(FailureKind::ConnectionRefused)}}),
             "连接被拒绝"},
            {run({ev::Opened{}, ev::Failed{1, failure(FailureKind::HttpError, 404)}}),
             "服务器错误（HTTP 404）"},
        };
        // These checks are a plain loop and not table rows, so the first mismatch ends the test
        // and the rows after it are not compared.
        for (const auto& [state, chinese] : rows)
            QCOMPARE(StatusText(state), QString::fromUtf8(chinese));
    }
};

// The guiless main creates a QCoreApplication, which Qt's translators need, but no GUI
// application, so the test runs without a display.
QTEST_GUILESS_MAIN(PlayerStateTest)
#include "test_player_state.moc"
