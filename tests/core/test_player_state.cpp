// The player's machine, driven by input sequences with no widget, engine or timer: what it
// shows and what it tells the engine, the resolver and the timers to do. Then the status line in
// Chinese.
#include "playback/player_machine.h"
#include "playback/player_translation.h"
#include "resolver/stream_resolver.h"

#include <QTest>

using namespace tuner;

// Drives the player's machine one input at a time: each goes through Step, and the state that
// comes back is where the next step starts. Small builders write the inputs, describe() turns
// commands into lines of text, and run() keeps the last input's lines and checks on the way that
// changes of the view are shown. The table-driven slots then compare the view, the status text and
// those lines. Two numberings run side by side: resolves and files share one, and the address on
// show has another, which moves on more slowly because opening a file leaves it alone.
Q_DECLARE_METATYPE(QList<tuner::PlayerInput>)
Q_DECLARE_METATYPE(tuner::PlayerPhase)
Q_DECLARE_METATYPE(tuner::Failure)
Q_DECLARE_METATYPE(std::optional<tuner::Failure>)

namespace {

using Inputs = QList<PlayerInput>;
using K = FailureKind;
using T = PlayerTimer;

// Joins the lambdas in describe() into one callable with an overload per command, as std::visit
// wants it. There is no deduction guide, so writing Overloaded{...} leans on C++20, which works
// out the template arguments of an aggregate by itself.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

// A status of 0 stands for no HTTP status: HttpError with 404 is told as "Server error (HTTP
// 404)", with 0 as plain "Server error".
Failure failure(FailureKind kind, int status = 0) {
    return Failure{kind, status};
}

// --- Inputs, as the rows write them ---------------------------------------------------------
// Generations are written out: the first address resolves under 1 and its first file loads
// under 2; every later address, reopen and file takes the next number.

PlayerInput write(const char* address) {
    // Passed on exactly as written, blanks and line ends included, because trimming is the
    // machine's work: one row writes an address with blanks around it and expects a resolve
    // without them.
    return player_input::SetAddress{QString::fromUtf8(address)};
}
// The four button inputs carry no generation. They act on whatever is current when they arrive,
// unlike the answers and timers below, which have to name what they belong to.
const PlayerInput pressPlay = player_input::Play{};
// During a reconnect a pause counts as a stop, since there is no stream to hold; in the other
// phases with something going on it leads to Paused.
const PlayerInput pressPause = player_input::Pause{};
// Does nothing before the first write, after an earlier stop or after a failure: the status stays
// as it was, and no commands are given.
const PlayerInput pressStop = player_input::Stop{};
// The phase decides what this does: it pauses while connecting or playing, plays while paused,
// opens the address again after a stop, and stops while reconnecting.
const PlayerInput pressToggle = player_input::TogglePlayPause{};

// The timeout is the time the candidate has for opening. The rows expect an open deadline from it,
// never below 500 ms, and a network timeout for the engine that is one second longer: a deadline
// of 10000 goes with a load of 11000, 3500 with 4500. The machine's own deadline therefore ends
// the wait first.
PlaybackCandidate candidate(const char* url, int openTimeoutMs) {
    return {QUrl(QString::fromUtf8(url)), openTimeoutMs};
}
// A station's stream, and an mms:// address rolled over to its three transports.
const QList<PlaybackEntry> kStation{{{candidate("http://s/live.asf", kStreamOpenTimeoutMs)}, {}}};
// Three candidates in a single entry, so that a failure moves on to the next transport within the
// same entry. After resolved(1) they load as mmsh under 2, mmst under 3 and rtsp under 4.
const QList<PlaybackEntry> kMms{{{candidate("mmsh://m/live", kMmsTransportOpenTimeoutMs),
                                  candidate("mmst://m/live", kMmsTransportOpenTimeoutMs),
                                  candidate("rtsp://m/live", kMmsTransportOpenTimeoutMs)},
                                 {}}};
// A playlist of two entries, the first with a title in need of tidying.
const QList<PlaybackEntry> kTwoEntries{
    {{candidate("http://p/one.asf", kStreamOpenTimeoutMs)}, QStringLiteral("  First\t entry ")},
    {{candidate("http://p/two.asf", kStreamOpenTimeoutMs)}, QStringLiteral("Second")}};
// Asks for 100 ms, which is below the shortest deadline: its row expects 500 for the open deadline
// and 1500 for the engine's network timeout.
const QList<PlaybackEntry> kHasty{{{candidate("http://s/hasty.asf", 100)}, {}}};

// The generation is that of the resolve being answered, not of a file: resolved(1) answers the
// first write and makes its first file load under 2.
PlayerInput resolved(quint64 generation, const QList<PlaybackEntry>& entries = kStation) {
    return player_input::Resolved{generation, entries};
}
// A playlist that named more than one click tries: these are the first of its entries.
PlayerInput resolvedCut(quint64 generation, const QList<PlaybackEntry>& entries) {
    // The true marks the list as cut. With it, a click on which nothing plays ends as "Playlist
    // too large", whatever the entries themselves failed with; if one of them plays, the mark
    // changes nothing on show.
    return player_input::Resolved{generation, entries, true};
}
PlayerInput resolveFailed(quint64 generation, Failure why) {
    // Ends the attempt at once. Without candidates there is nothing to move on to, and no file was
    // loaded that the engine would have to stop, so the rows expect a show command and nothing
    // else.
    return player_input::ResolveFailed{generation, why};
}
PlayerInput loaded(quint64 generation) {
    // The file is open but not yet heard: the open deadline is cancelled and the view goes to
    // Buffering 0%, while the opening limit runs on until the first sound.
    return player_input::FileLoaded{generation};
}
PlayerInput started(quint64 generation) {
    // The first sound of a file, or sound again after a wait. Many rows send it with no loaded()
    // before it, so the machine must take it as proof that the file is open too, and cancel the
    // open deadline here as well.
    return player_input::PlaybackStarted{generation};
}
PlayerInput progressed(quint64 generation) {
    // Starts the silence limit of 10000 ms over while the stream plays. Without these a stream
    // that stays connected but falls silent could not be told from one that plays on.
    return player_input::SoundProgressed{generation};
}
PlayerInput buffering(quint64 generation, int percent) {
    // The true says that a wait is on. Within one wait the machine keeps the highest percent it
    // was given: 10, 4 and 30 show as 10, 10 and 30. After sound has come back, a new wait may
    // start lower, for example at 5 after an earlier 80.
    return player_input::BufferingChanged{generation, true, percent};
}
PlayerInput bufferingOver(quint64 generation) {
    // The false ends the wait. Playing comes back only if the file has been heard before: after
    // loaded() alone the status stays at Buffering 0%.
    return player_input::BufferingChanged{generation, false, 100};
}
PlayerInput title(quint64 generation, const char* text) {
    // An empty text means that the stream has dropped its name; the playlist's title then stands
    // in again if the entry has one. A title that comes before the sound is kept and shows once
    // the file plays.
    return player_input::TitleChanged{generation, QString::fromUtf8(text)};
}
PlayerInput failed(quint64 generation, FailureKind kind = K::ConnectionLost) {
    // What follows depends on the moment. Before the first sound the next candidate is tried;
    // after it the same candidate is reconnected. NoAudioOutput and EngineStopped are exceptions
    // while playing: the attempt ends there, with no reconnect.
    return player_input::FileEnded{generation, {FileEnd::Reason::Failed, {kind}, true}};
}
// A file that came to its end by itself, with or without a length of its own.
PlayerInput finished(quint64 generation, bool endless) {
    // While a first file plays, endless decides: true means that a live stream broke off, so it is
    // reconnected; false means that it ran out, so the next entry loads or the broadcast has
    // ended. Before any sound the file did not play either way: the next candidate is tried, and
    // if there is none the status is "Server sent no stream".
    return player_input::FileEnded{generation, {FileEnd::Reason::Finished, {}, endless}};
}
PlayerInput fired(PlayerTimer timer, quint64 generation) {
    // The number has to be the one the timer was started with. For the attempt limit that is the
    // address's number, for the others the file's: after {a, resolved(1), b} the attempt limit
    // runs under 2, although b resolves under 3.
    return player_input::TimerFired{timer, generation};
}

// A playing stream of `generation` breaks off `times` times: each break is followed by its
// pause and the next try, except the last.
Inputs breaks(quint64 generation, int times) {
    // breaks(2, 3) gives failed(2), the pause of 2, failed(3), the pause of 3, failed(4). With
    // zero times the list is empty.
    Inputs inputs;
    for (int i = 0; i < times; ++i) {
        // The pause belongs to the file that broke, so it fires under that file's number. The
        // increment comes after the number is used and moves on to the one the next try loads
        // under; the other way round, the machine would drop the pause as not its own.
        if (i > 0)
            inputs << fired(T::ReconnectPause, generation++);
        // No pause follows the last break, so the machine is left in Reconnecting, waiting for its
        // next try. After six breaks, one of the playing stream and five of the tries, it is left
        // in Failed.
        inputs << failed(generation);
    }
    return inputs;
}

// --- Commands, as the rows expect them ------------------------------------------------------

QString timerName(PlayerTimer timer) {
    // There is no default case, so a compiler that checks switches over enums can point here when
    // a timer is added without a name.
    switch (timer) {
    case T::OpenDeadline:
        return QStringLiteral("open deadline");
    case T::OpeningLimit:
        return QStringLiteral("opening limit");
    case T::ReconnectPause:
        return QStringLiteral("reconnect pause");
    case T::SteadyAgain:
        return QStringLiteral("steady again");
    case T::Silence:
        return QStringLiteral("silence");
    case T::AttemptLimit:
        return QStringLiteral("attempt limit");
    }
    // Reached only by a value outside the cases above. The empty name leaves a gap in the
    // command's text, so a row that expects a name fails.
    return {};
}

// Writes one line of text per command, so that a row which fails prints lines that can be read and
// compared by eye. The rows are written in these very words: a change of wording here has to be
// made in their lists too.
QString describe(const PlayerCommand& command) {
    namespace cmd = player_command;
    // std::visit needs a handler for every alternative and the same return type from all of them,
    // so a new kind of command does not compile until it has a lambda here.
    return std::visit(
        Overloaded{
            [](const cmd::Resolve& c) {
                // The number after @ is the one under which the answer has to come back:
                // resolved(1) answers a resolve @1. Chained arg() calls fill the lowest marker
                // left in the text, so addresses in the rows should hold no percent sign followed
                // by a digit.
                return QStringLiteral("resolve %1 @%2").arg(c.address).arg(c.generation);
            },
            [](const cmd::CancelResolve&) { return QStringLiteral("cancel resolve"); },
            [](const cmd::Load& c) {
                // The milliseconds are the network timeout given to the engine, which the rows
                // expect to be one second more than the open deadline started right after the
                // load.
                return QStringLiteral("load %1 %2 @%3")
                    .arg(c.url.toString())
                    .arg(c.networkTimeoutMs)
                    .arg(c.generation);
            },
            [](const cmd::StopEngine&) { return QStringLiteral("stop engine"); },
            [](const cmd::SetPaused& c) {
                // One command for both directions. The unpause is also part of kAbandon, so that
                // an address written during a pause is heard and does not inherit the pause.
                return c.paused ? QStringLiteral("pause engine") : QStringLiteral("unpause engine");
            },
            [](const cmd::StartTimer& c) {
                // Starting a timer that already runs begins it anew, with no cancel before it: a
                // second of sound gives just "start silence 10000 @2".
                return QStringLiteral("start %1 %2 @%3")
                    .arg(timerName(c.timer))
                    .arg(c.ms)
                    .arg(c.generation);
            },
            [](const cmd::CancelTimer& c) {
                // Written without a number, so the rows tell one cancel from another by the
                // timer's name alone.
                return QStringLiteral("cancel ") + timerName(c.timer);
            },
            [](const cmd::ShowState& c) {
                // The number after # is the address's, while @ in a resolve or a load counts
                // resolves and files. The text comes from StatusText() and so follows the language
                // installed at that moment: the rows expect English and have to run before a
                // translation is installed.
                return QStringLiteral("show %1 #%2")
                    .arg(StatusText(c.state))
                    .arg(c.state.generation);
            },
        },
        command);
}

// What a write, a stop and a reopen all begin with: nothing of the old address goes on.
const QStringList kAbandon{"cancel open deadline", "cancel opening limit", "cancel reconnect pause",
                           "cancel steady again",  "cancel silence",       "cancel attempt limit",
                           "cancel resolve",       "stop engine",          "unpause engine"};

// What a list of inputs leaves behind: the machine to look at, the commands of the last step, and
// one flag gathered over all the steps.
struct Run {
    PlayerMachine machine;
    // Empty when there was no input, and when the last one asked for nothing, as an answer for an
    // abandoned address does.
    QStringList lastCommands; // of the last input
    // Every step showed its state exactly when the view changed, as its last command.
    bool showedEveryChange = true;
};

// Starts from a fresh machine on each call, so rows share no state and can run in any order or
// alone. With no inputs the result is that fresh machine: Idle, generation 0, "Choose a station".
Run run(const Inputs& inputs) {
    Run result;
    for (const PlayerInput& input : inputs) {
        // The new state comes back in the result and is not written into result.machine. The view
        // before the step, read on the next line, relies on that.
        const StepResult step = Step(result.machine, input);
        const PlayerState before = View(result.machine);
        const PlayerState after = View(step.state);
        // Only the last command counts as the show, because the view is to change after the work
        // it tells of has been ordered. The empty list is sorted out first, since back() must not
        // be called on it.
        const auto* shown = step.commands.empty()
                                ? nullptr
                                : std::get_if<player_command::ShowState>(&step.commands.back());
        // A step fails in three ways: the view changed and no show came last, a show came although
        // nothing changed, or the show carries a state other than the new one. The flag is not set
        // back to true, so one bad step early in a row is still seen at its end.
        if ((before != after) != bool(shown) || (shown && shown->state != after))
            result.showedEveryChange = false;
        // Only now, after both views were taken: moved up, it would make before and after the
        // same, and a change that was never shown would go unnoticed.
        result.machine = step.state;
        // Emptied for each input, so that what remains at the end is the last input's commands
        // alone, and none of those that led there.
        result.lastCommands.clear();
        for (const PlayerCommand& command : step.commands)
            result.lastCommands << describe(command);
    }
    return result;
}

// For tests that look at the view alone. The commands and the flag about shown changes are
// dropped, so a caller of this does not check them.
PlayerState viewAfter(const Inputs& inputs) {
    return View(run(inputs).machine);
}

} // namespace

// Qt Test calls a slot once for each row of its partner with _data in the name. The slots run in
// one process and in the order they stand here, so one that changes something for the whole
// process affects those after it; new slots that expect English belong above statusesInChinese().
class PlayerStateTest : public QObject {
    Q_OBJECT

private slots:
    // Rows that ask where a whole sequence ends up: in which phase, under which generation and
    // with which status line. What the single steps command is the business of transitions_data().
    void sequences_data() {
        // addColumn() wants a type that QMetaType knows, which is what the Q_DECLARE_METATYPE
        // lines at the top are for. A column of another type of the player's needs such a line as
        // well.
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<PlayerPhase>("phase");
        // The address's number, not a file's: {a, resolved(1), started(2)} has file 2 playing and
        // still shows generation 1. A write, even an empty one, and a play after a stop take the
        // next number; a stop or a pause keeps it.
        QTest::addColumn<quint64>("generation");
        // Carries what the phase does not say: the percent, the title and the count of tries are
        // checked through this text.
        QTest::addColumn<QString>("status");
        using P = PlayerPhase;
        // Writing the same address twice counts as a new one as well: {a, resolved(1), started(2),
        // a} is back at Connecting, under generation 2.
        const PlayerInput a = write("http://s/a.asx");
        const PlayerInput b = write("http://s/b.asx");
        // Holds plain C strings, so that a row can be written as a short braced list; they become
        // QStrings when the row is added.
        struct Row {
            const char* name;
            // A row that uses + has to spell out Inputs{...}, because a bare braced list cannot be
            // an operand. breaks() returns the same type and so can be joined on.
            Inputs inputs;
            PlayerPhase phase;
            // Two writes give 2, whatever numbers the files have reached: {a, resolved(1), b,
            // resolved(3), started(4)} ends under generation 2.
            quint64 generation;
            const char* status;
        };
        // The numbers follow from what was issued before. In "the next write after a failure
        // plays", a resolves under 1 and loads under 2, then b resolves under 3 and loads under 4.
        // An answer with another number is dropped, whether it is old, such as started(2) after b,
        // or not yet issued, such as started(3) while file 2 is open. A new row has to count
        // along: with a wrong number its input does nothing, and the row no longer tests what its
        // name says.
        const Row rows[] = {
            {"before the first write", {}, P::Idle, 0, "Choose a station"},
            {"written", {a}, P::Connecting, 1, "Connecting…"},
            {"buffering", {a, resolved(1), buffering(2, 40)}, P::Buffering, 1, "Buffering 40%"},
            {"playing", {a, resolved(1), loaded(2), started(2)}, P::Playing, 1, "Playing"},
            {"playing with the stream's title",
             {a, resolved(1), started(2), title(2, "Morning Show")},
             P::Playing,
             1,
             "Playing: Morning Show"},
            {"a title before the sound is kept",
             {a, resolved(1), title(2, "Morning Show"), started(2)},
             P::Playing,
             1,
             "Playing: Morning Show"},
            {"the title goes when the stream drops it",
             {a, resolved(1), started(2), title(2, "A"), title(2, "")},
             P::Playing,
             1,
             "Playing"},
            {"buffering again while playing",
             {a, resolved(1), started(2), buffering(2, 25)},
             P::Buffering,
             1,
             "Buffering 25%"},
            {"the fill only grows within one wait",
             {a, resolved(1), started(2), buffering(2, 10), buffering(2, 4), buffering(2, 0)},
             P::Buffering,
             1,
             "Buffering 10%"},
            {"the fill grows on within one wait",
             {a, resolved(1), started(2), buffering(2, 10), buffering(2, 4), buffering(2, 30)},
             P::Buffering,
             1,
             "Buffering 30%"},
            {"a new wait starts from its own fill",
             {a, resolved(1), started(2), buffering(2, 80), started(2), buffering(2, 5)},
             P::Buffering,
             1,
             "Buffering 5%"},
            {"playing again after buffering",
             {a, resolved(1), started(2), buffering(2, 25), bufferingOver(2)},
             P::Playing,
             1,
             "Playing"},
            {"paused", {a, resolved(1), started(2), pressPause}, P::Paused, 1, "Paused"},
            {"resumed",
             {a, resolved(1), started(2), pressPause, pressPlay},
             P::Playing,
             1,
             "Playing"},
            {"paused while connecting, resumed before the sound",
             {a, pressPause, pressPlay},
             P::Connecting,
             1,
             "Connecting…"},
            {"the sound arriving during a pause keeps the pause",
             {a, pressPause, resolved(1), started(2)},
             P::Paused,
             1,
             "Paused"},
            {"resumed after the sound arrived during the pause",
             {a, pressPause, resolved(1), started(2), pressPlay},
             P::Playing,
             1,
             "Playing"},
            {"buffering during a pause keeps the pause",
             {a, resolved(1), started(2), pressPause, buffering(2, 50)},
             P::Paused,
             1,
             "Paused"},
            {"stopped", {a, resolved(1), started(2), pressStop}, P::Stopped, 1, "Stopped"},
            {"stopped while connecting", {a, pressStop}, P::Stopped, 1, "Stopped"},
            {"nothing to stop before the first write", {pressStop}, P::Idle, 0, "Choose a station"},
            {"the stream ended",
             {a, resolved(1), started(2), finished(2, false)},
             P::Ended,
             1,
             "Broadcast ended"},
            {"failed while connecting",
             {a, resolved(1), failed(2, K::ConnectionRefused)},
             P::Failed,
             1,
             "Connection refused"},
            {"failed while playing",
             Inputs{a, resolved(1), started(2), title(2, "A")} + breaks(2, 6), P::Failed, 1,
             "Connection lost"},
            {"a broken stream is being reached again",
             Inputs{a, resolved(1), started(2)} + breaks(2, 2), P::Reconnecting, 1,
             "Reconnecting (try 2 of 5)…"},
            {"reached again: buffering, then playing",
             {a, resolved(1), started(2), failed(2), fired(T::ReconnectPause, 2), buffering(3, 30)},
             P::Buffering,
             1,
             "Buffering 30%"},
            {"reached again and playing",
             {a, resolved(1), started(2), failed(2), fired(T::ReconnectPause, 2), started(3)},
             P::Playing,
             1,
             "Playing"},
            {"the last try failed", Inputs{a, resolved(1), started(2)} + breaks(2, 6), P::Failed, 1,
             "Connection lost"},
            {"stopped while reconnecting",
             Inputs{a, resolved(1), started(2)} + breaks(2, 3) + Inputs{pressStop}, P::Stopped, 1,
             "Stopped"},
            {"an abandoned address does not reconnect",
             {a, resolved(1), started(2), a, failed(2)},
             P::Connecting,
             2,
             "Connecting…"},
            {"no failure after a stop",
             {a, resolved(1), pressStop, failed(2, K::ConnectionRefused), started(2)},
             P::Stopped,
             1,
             "Stopped"},
            {"nothing after a failure",
             {a, resolved(1), failed(2, K::ConnectionRefused), started(2), buffering(2, 5),
              pressPause},
             P::Failed,
             1,
             "Connection refused"},
            {"the next write after a failure plays",
             {a, resolved(1), failed(2, K::ConnectionRefused), b, resolved(3), started(4)},
             P::Playing,
             2,
             "Playing"},
            {"the same address again restarts",
             {a, resolved(1), started(2), title(2, "A"), a},
             P::Connecting,
             2,
             "Connecting…"},
            {"play after a stop opens again",
             {a, resolved(1), started(2), pressStop, pressPlay, resolved(3), buffering(4, 10)},
             P::Buffering,
             2,
             "Buffering 10%"},
            {"an empty address clears",
             {a, resolved(1), started(2), write("")},
             P::Idle,
             2,
             "Choose a station"},
            // Answers about an abandoned address never show, whatever they say.
            {"abandoned: the old one starts, buffers, names itself, fails and ends",
             {a, resolved(1), b, resolved(1), started(2), buffering(2, 50), title(2, "Old"),
              fired(T::OpenDeadline, 2), failed(2, K::ConnectionRefused), finished(2, false)},
             P::Connecting,
             2,
             "Connecting…"},
            {"abandoned: the old one's failure does not end the new one's playing",
             {a, resolved(1), b, resolved(3), started(4), failed(2, K::ConnectionRefused)},
             P::Playing,
             2,
             "Playing"},
            {"abandoned: the old one's title does not show on the new one",
             {a, resolved(1), started(2), b, resolved(3), started(4), title(2, "Old")},
             P::Playing,
             2,
             "Playing"},
            {"abandoned by clearing",
             {a, resolved(1), write(""), started(2)},
             P::Idle,
             2,
             "Choose a station"},
            {"an answer of a later generation is not taken early",
             {a, resolved(1), started(3)},
             P::Connecting,
             1,
             "Connecting…"},
        };
        // The status goes through fromUtf8() because some of the texts hold an ellipsis, which
        // takes more than one byte.
        for (const Row& row : rows)
            QTest::newRow(row.name)
                << row.inputs << row.phase << row.generation << QString::fromUtf8(row.status);
    }
    void sequences() {
        QFETCH(Inputs, inputs);
        QFETCH(PlayerPhase, phase);
        QFETCH(quint64, generation);
        QFETCH(QString, status);
        const Run result = run(inputs);
        const PlayerState state = View(result.machine);
        // QCOMPARE leaves the slot at the first mismatch. With the phase first, a wrong turn of
        // the machine is reported as such and not as a difference in the text that follows from
        // it.
        QCOMPARE(state.phase, phase);
        QCOMPARE(state.generation, generation);
        QCOMPARE(StatusText(state), status);
        // Looks at every step of the row and not just its end: a change of the view that was not
        // shown on the way fails here, even if the final state is right.
        QVERIFY(result.showedEveryChange);
    }

    // Each row: inputs that lead somewhere, then one more; what that last input makes the
    // machine tell the engine, the resolver and the timers, and the status line after it.
    void transitions_data() {
        QTest::addColumn<Inputs>("inputs");
        // Compared whole and in order, so a cancel too many or two commands swapped fail the row.
        // An empty list says that the last input must be ignored altogether.
        QTest::addColumn<QStringList>("commands");
        // Where no show is expected, this is what proves that the old status still stands: when an
        // opened transport fails before its sound and the next one loads, the line stays at
        // "Buffering 0%".
        QTest::addColumn<QString>("status");
        const PlayerInput a = write("http://s/a.asx");
        const PlayerInput b = write("http://s/b.asx");
        // Address 1 with its file, generation 2, being heard. There is no loaded() in it, since
        // started() is enough.
        const Inputs playing{a, resolved(1), started(2)};
        // File 2 has broken off and the first pause, 1000 ms, is running. No new number is taken
        // until that pause fires, so inputs for this moment still carry 2.
        const Inputs reconnecting = playing + Inputs{failed(2)};
        // The station broke off, and its first try is being made under generation 3.
        const Inputs retrying = reconnecting + Inputs{fired(T::ReconnectPause, 2)};
        // Opening the address again begins as a write does. This fits only rows that have used 1
        // for the resolve and 2 for a single file: the new resolve is then 3, while the attempt
        // limit goes by the address and is 2. The show is left for the rows to add.
        const QStringList reopenA =
            kAbandon + QStringList{"resolve http://s/a.asx @3", "start attempt limit 30000 @2"};
        // A stop keeps the address and its number, hence #1. A later play relies on that: it opens
        // the same address again, and only then does the number become 2.
        const QStringList stopped = kAbandon + QStringList{"show Stopped #1"};
        // The timers take over from one another in these rows. The open deadline ends when the
        // file opens, the opening limit of 10000 ms with the file's first sound, and the attempt
        // limit of 30000 ms with the first sound of the whole click. From then on the silence
        // limit keeps watch. The steady timer is started only when a retry plays, not on the first
        // play, because there are no failed tries to forgive before that.
        struct Row {
            const char* name;
            // The pauses before the tries are 1000, 2000, 4000, 8000 and 15000 ms. playing +
            // breaks(2, 5) is the stream's own break and four failed tries, which use files 2 to
            // 6, so the fifth pause starts under 6. With one break more the tries are used up, and
            // the status is "Connection lost".
            Inputs inputs;
            // In the order the machine gives them: cancels and stops come before loads and starts,
            // and the show is last. A timer that has just fired is not cancelled, so the lists
            // after a deadline are shorter than those after a failure.
            QStringList commands;
            // A play after a pause starts the limits again in full, according to how far things
            // had come: the silence limit if there was sound, the attempt limit alone while
            // resolving, and the opening limit as well once a file was loading. The pause itself
            // does not cancel the open deadline.
            const char* status;
        };
        // The first failure is the one told: with kMms, ConnectionRefused under 2, a deadline
        // under 3 and HostNotFound under 4 end as "Connection refused". A cut playlist puts
        // "Playlist too large" in its place. In "the old stream's steady again", the timer of file
        // 3 fires when the new address is already at file 6. If it were taken as valid, the count
        // of tries would start anew, and the next failure would show try 1 where the row expects
        // try 2.
        const Row rows[] = {
            // A new address always wins.
            {"a write silences the old address and resolves the new one, trimmed",
             {write("  http://s/a.asx \n")},
             kAbandon + QStringList{"resolve http://s/a.asx @1", "start attempt limit 30000 @1",
                                    "show Connecting… #1"},
             "Connecting…"},
            {"a write while resolving",
             {a, b},
             kAbandon + QStringList{"resolve http://s/b.asx @2", "start attempt limit 30000 @2",
                                    "show Connecting… #2"},
             "Connecting…"},
            {"a write while opening",
             {a, resolved(1), b},
             kAbandon + QStringList{"resolve http://s/b.asx @3", "start attempt limit 30000 @2",
                                    "show Connecting… #2"},
             "Connecting…"},
            {"a write while playing", playing + Inputs{b},
             kAbandon + QStringList{"resolve http://s/b.asx @3", "start attempt limit 30000 @2",
                                    "show Connecting… #2"},
             "Connecting…"},
            {"a write while reconnecting", reconnecting + Inputs{b},
             kAbandon + QStringList{"resolve http://s/b.asx @3", "start attempt limit 30000 @2",
                                    "show Connecting… #2"},
             "Connecting…"},
            {"an empty write clears", playing + Inputs{write("")},
             kAbandon + QStringList{"show Choose a station #2"}, "Choose a station"},
            // What belongs to an abandoned address is dropped by its generation.
            {"a late resolution", {a, b, resolved(1)}, {}, "Connecting…"},
            {"a late failure to resolve",
             {a, b, resolveFailed(1, failure(K::HostNotFound))},
             {},
             "Connecting…"},
            {"the old file starts",
             {a, resolved(1), b, resolved(3), started(2)},
             {},
             "Connecting…"},
            {"the old file fails", {a, resolved(1), b, failed(2)}, {}, "Connecting…"},
            {"the old file's open deadline",
             {a, resolved(1), b, fired(T::OpenDeadline, 2)},
             {},
             "Connecting…"},
            {"the old stream's reconnect pause",
             reconnecting + Inputs{b, fired(T::ReconnectPause, 2)},
             {},
             "Connecting…"},
            {"the old stream's steady again",
             retrying + Inputs{started(3), b, resolved(4), started(5), failed(5),
                               fired(T::ReconnectPause, 5), fired(T::SteadyAgain, 3), failed(6)},
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 2000 @6",
              "show Reconnecting (try 2 of 5)… #2"},
             "Reconnecting (try 2 of 5)…"},
            {"a resolution after a stop", {a, pressStop, resolved(1)}, {}, "Stopped"},
            {"an answer of a generation not yet issued",
             {a, resolved(1), started(3)},
             {},
             "Connecting…"},

            // The resolver's answer.
            {"resolved: its first candidate is opened, against a deadline",
             {a, resolved(1)},
             {"load http://s/live.asf 11000 @2", "start open deadline 10000 @2",
              "start opening limit 10000 @2"},
             "Connecting…"},
            {"a hasty candidate still gets the shortest deadline",
             {a, resolved(1, kHasty)},
             {"load http://s/hasty.asf 1500 @2", "start open deadline 500 @2",
              "start opening limit 10000 @2"},
             "Connecting…"},
            {"an empty playlist",
             {a, resolved(1, {})},
             {"show Playlist is empty #1"},
             "Playlist is empty"},
            {"the resolver fails",
             {a, resolveFailed(1, failure(K::HttpError, 404))},
             {"show Server error (HTTP 404) #1"},
             "Server error (HTTP 404)"},

            // Candidates: an mms:// address rolls over its transports.
            {"a transport that fails: the next one",
             {a, resolved(1, kMms), failed(2, K::ConnectionRefused)},
             {"cancel open deadline", "cancel opening limit", "load mmst://m/live 4500 @3",
              "start open deadline 3500 @3", "start opening limit 10000 @3"},
             "Connecting…"},
            {"a transport that does not open in time: the next one",
             {a, resolved(1, kMms), fired(T::OpenDeadline, 2)},
             {"load mmst://m/live 4500 @3", "start open deadline 3500 @3",
              "start opening limit 10000 @3"},
             "Connecting…"},
            {"a transport that opened but fails before playing: the next one",
             {a, resolved(1, kMms), loaded(2), failed(2, K::FormatNotSupported)},
             {"cancel open deadline", "cancel opening limit", "load mmst://m/live 4500 @3",
              "start open deadline 3500 @3", "start opening limit 10000 @3"},
             "Buffering 0%"},
            {"every transport fails: the first failure is told",
             {a, resolved(1, kMms), failed(2, K::ConnectionRefused), fired(T::OpenDeadline, 3),
              failed(4, K::HostNotFound)},
             {"cancel open deadline", "cancel opening limit", "stop engine",
              "show Connection refused #1"},
             "Connection refused"},
            {"every transport times out",
             {a, resolved(1, kMms), fired(T::OpenDeadline, 2), fired(T::OpenDeadline, 3),
              fired(T::OpenDeadline, 4)},
             {"stop engine", "show Connection timed out #1"},
             "Connection timed out"},
            {"a load the engine refuses fails at once",
             {a, resolved(1), failed(2, K::Unknown)},
             {"cancel open deadline", "cancel opening limit", "stop engine",
              "show Cannot play this station #1"},
             "Cannot play this station"},
            {"an entry that fails: the next entry",
             {a, resolved(1, kTwoEntries), failed(2, K::ConnectionRefused)},
             {"cancel open deadline", "cancel opening limit", "load http://p/two.asf 11000 @3",
              "start open deadline 10000 @3", "start opening limit 10000 @3"},
             "Connecting…"},
            {"every entry fails: the first failure is told",
             {a, resolved(1, kTwoEntries), failed(2, K::ConnectionRefused),
              failed(3, K::HostNotFound)},
             {"cancel open deadline", "cancel opening limit", "stop engine",
              "show Connection refused #1"},
             "Connection refused"},
            {"a playlist cut at the caps, none of what was tried plays: too large",
             {a, resolvedCut(1, kTwoEntries), failed(2, K::ConnectionRefused),
              failed(3, K::NoStream)},
             {"cancel open deadline", "cancel opening limit", "stop engine",
              "show Playlist too large #1"},
             "Playlist too large"},
            {"a playlist cut at the caps plays what was tried",
             {a, resolvedCut(1, kTwoEntries), failed(2, K::ConnectionRefused), started(3)},
             {"cancel open deadline", "cancel opening limit", "cancel attempt limit",
              "start silence 10000 @3", "show Playing: Second #1"},
             "Playing: Second"},
            {"an entry that played to its end: the next entry",
             {a, resolved(1, kTwoEntries), started(2), finished(2, false)},
             {"cancel open deadline", "cancel opening limit", "load http://p/two.asf 11000 @3",
              "start open deadline 10000 @3", "start opening limit 10000 @3"},
             "Playing: First entry"},
            {"the last entry's end is the broadcast's",
             playing + Inputs{finished(2, false)},
             {"cancel open deadline", "cancel opening limit", "stop engine",
              "show Broadcast ended #1"},
             "Broadcast ended"},

            // The engine's events about the open file.
            {"open: buffering from nothing",
             {a, resolved(1), loaded(2)},
             {"cancel open deadline", "show Buffering 0% #1"},
             "Buffering 0%"},
            {"sound: the playlist's title, tidied, stands in",
             {a, resolved(1, kTwoEntries), started(2)},
             {"cancel open deadline", "cancel opening limit", "cancel attempt limit",
              "start silence 10000 @2", "show Playing: First entry #1"},
             "Playing: First entry"},
            {"a wait while playing",
             playing + Inputs{buffering(2, 0)},
             {"show Buffering 0% #1"},
             "Buffering 0%"},
            {"the fill does not fall within one wait",
             playing + Inputs{buffering(2, 10), buffering(2, 4)},
             {},
             "Buffering 10%"},
            {"the wait is over",
             playing + Inputs{buffering(2, 40), bufferingOver(2)},
             {"show Playing #1"},
             "Playing"},
            {"a wait is over before the first sound",
             {a, resolved(1), loaded(2), bufferingOver(2)},
             {},
             "Buffering 0%"},
            {"the stream names itself",
             playing + Inputs{title(2, "News")},
             {"show Playing: News #1"},
             "Playing: News"},
            // A radio names each song as it comes on air, long after the sound started.
            {"the song changes while playing",
             playing + Inputs{title(2, "First song"), title(2, "Second song")},
             {"show Playing: Second song #1"},
             "Playing: Second song"},
            {"the stream drops its name: the playlist's stands in",
             {a, resolved(1, kTwoEntries), started(2), title(2, "News"), title(2, "")},
             {"show Playing: First entry #1"},
             "Playing: First entry"},

            // A stream that breaks off while playing is tried again.
            {"a playing stream fails: tried again after a second",
             playing + Inputs{failed(2)},
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 1000 @2",
              "show Reconnecting (try 1 of 5)… #1"},
             "Reconnecting (try 1 of 5)…"},
            {"a playing stream ends with no length of its own: it broke off",
             playing + Inputs{finished(2, true)},
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 1000 @2",
              "show Reconnecting (try 1 of 5)… #1"},
             "Reconnecting (try 1 of 5)…"},
            {"the pause is over: the same candidate again",
             retrying,
             {"load http://s/live.asf 11000 @3", "start open deadline 10000 @3",
              "start opening limit 10000 @3"},
             "Reconnecting (try 1 of 5)…"},
            {"the transport that played is the one tried again",
             {a, resolved(1, kMms), failed(2, K::ConnectionRefused), started(3), failed(3),
              fired(T::ReconnectPause, 3)},
             {"load mmst://m/live 4500 @4", "start open deadline 3500 @4",
              "start opening limit 10000 @4"},
             "Reconnecting (try 1 of 5)…"},
            {"a try that ends any way is a failed try",
             retrying + Inputs{finished(3, false)},
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 2000 @3",
              "show Reconnecting (try 2 of 5)… #1"},
             "Reconnecting (try 2 of 5)…"},
            {"a try that does not open in time is a failed try",
             retrying + Inputs{fired(T::OpenDeadline, 3)},
             {"stop engine", "cancel steady again", "cancel silence",
              "start reconnect pause 2000 @3", "show Reconnecting (try 2 of 5)… #1"},
             "Reconnecting (try 2 of 5)…"},
            {"the third try after 4 s",
             playing + breaks(2, 3),
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 4000 @4",
              "show Reconnecting (try 3 of 5)… #1"},
             "Reconnecting (try 3 of 5)…"},
            {"the fourth try after 8 s",
             playing + breaks(2, 4),
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 8000 @5",
              "show Reconnecting (try 4 of 5)… #1"},
             "Reconnecting (try 4 of 5)…"},
            {"the fifth try after 15 s",
             playing + breaks(2, 5),
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 15000 @6",
              "show Reconnecting (try 5 of 5)… #1"},
             "Reconnecting (try 5 of 5)…"},
            {"the fifth try failed: connection lost",
             playing + breaks(2, 6),
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "stop engine", "show Connection lost #1"},
             "Connection lost"},
            {"a try that plays must play steadily to be forgiven",
             retrying + Inputs{started(3)},
             {"cancel open deadline", "cancel opening limit", "start silence 10000 @3",
              "start steady again 10000 @3", "show Playing #1"},
             "Playing"},
            {"playing on after a gap starts the steady wait again",
             retrying + Inputs{started(3), buffering(3, 0), started(3)},
             {"cancel open deadline", "cancel opening limit", "start silence 10000 @3",
              "start steady again 10000 @3", "show Playing #1"},
             "Playing"},
            {"a stream that played only briefly goes on counting",
             retrying + Inputs{started(3), failed(3)},
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 2000 @3",
              "show Reconnecting (try 2 of 5)… #1"},
             "Reconnecting (try 2 of 5)…"},
            {"a stream that played steadily starts its tries anew",
             retrying + Inputs{started(3), fired(T::SteadyAgain, 3), failed(3)},
             {"cancel open deadline", "cancel opening limit", "cancel steady again",
              "cancel silence", "start reconnect pause 1000 @3",
              "show Reconnecting (try 1 of 5)… #1"},
             "Reconnecting (try 1 of 5)…"},
            {"no sound device is not mended by connecting again",
             playing + Inputs{failed(2, K::NoAudioOutput)},
             {"cancel open deadline", "cancel opening limit", "stop engine",
              "show No sound device available #1"},
             "No sound device available"},
            {"no sound device before the first sound",
             {a, resolved(1), failed(2, K::NoAudioOutput)},
             {"cancel open deadline", "cancel opening limit", "stop engine",
              "show No sound device available #1"},
             "No sound device available"},
            // The engine's process itself is gone: what it played (perhaps what brought it
            // down) is not tried again by itself, nor is the next candidate.
            {"an engine that stops while playing is not tried again",
             playing + Inputs{failed(2, K::EngineStopped)},
             {"cancel open deadline", "cancel opening limit",
              "show The player stopped unexpectedly #1"},
             "The player stopped unexpectedly"},
            {"an engine that stops while opening: no other transport, no other entry",
             {a, resolved(1, kMms + kTwoEntries), failed(2, K::EngineStopped)},
             {"cancel open deadline", "cancel opening limit",
              "show The player stopped unexpectedly #1"},
             "The player stopped unexpectedly"},

            // A stream that goes silent while playing is a broken stream, connected or not.
            {"each second of sound puts off the silence limit",
             playing + Inputs{progressed(2)},
             {"start silence 10000 @2"},
             "Playing"},
            {"no sound for the silence limit: tried again",
             playing + Inputs{progressed(2), fired(T::Silence, 2)},
             {"stop engine", "cancel steady again", "cancel silence",
              "start reconnect pause 1000 @2", "show Reconnecting (try 1 of 5)… #1"},
             "Reconnecting (try 1 of 5)…"},
            {"buffering for the silence limit: tried again",
             playing + Inputs{buffering(2, 5), fired(T::Silence, 2)},
             {"stop engine", "cancel steady again", "cancel silence",
              "start reconnect pause 1000 @2", "show Reconnecting (try 1 of 5)… #1"},
             "Reconnecting (try 1 of 5)…"},
            {"a try that plays is watched again",
             retrying + Inputs{started(3), fired(T::Silence, 3)},
             {"stop engine", "cancel steady again", "cancel silence",
              "start reconnect pause 2000 @3", "show Reconnecting (try 2 of 5)… #1"},
             "Reconnecting (try 2 of 5)…"},
            {"a pause holds the silence limit",
             playing + Inputs{pressPause, progressed(2), fired(T::Silence, 2)},
             {},
             "Paused"},
            {"resumed: the silence limit starts again",
             playing + Inputs{pressPause, pressPlay},
             {"unpause engine", "start silence 10000 @2", "show Playing #1"},
             "Playing"},
            {"no silence limit before the first sound",
             {a, resolved(1), loaded(2), progressed(2), fired(T::Silence, 2)},
             {},
             "Buffering 0%"},
            {"the old stream's silence limit",
             playing + Inputs{b, fired(T::Silence, 2)},
             {},
             "Connecting…"},

            // Opening ends with the first sound within the opening limit, answer or not.
            {"answered, then no sound within the opening limit: the next transport",
             {a, resolved(1, kMms), loaded(2), buffering(2, 10), fired(T::OpeningLimit, 2)},
             {"load mmst://m/live 4500 @3", "start open deadline 3500 @3",
              "start opening limit 10000 @3"},
             "Buffering 10%"},
            {"answered, then no sound within the opening limit: told as a timeout",
             {a, resolved(1), loaded(2), fired(T::OpeningLimit, 2)},
             {"stop engine", "show Connection timed out #1"},
             "Connection timed out"},
            {"the opening limit is held by a pause and starts again in full",
             {a, resolved(1), loaded(2), pressPause, fired(T::OpeningLimit, 2), pressPlay},
             {"unpause engine", "start opening limit 10000 @2", "start attempt limit 30000 @1",
              "show Connecting… #1"},
             "Connecting…"},
            {"a try that answers and never sounds is a failed try",
             retrying + Inputs{loaded(3), fired(T::OpeningLimit, 3)},
             {"stop engine", "cancel steady again", "cancel silence",
              "start reconnect pause 2000 @3", "show Reconnecting (try 2 of 5)… #1"},
             "Reconnecting (try 2 of 5)…"},

            // A file that ends before any sound did not play.
            {"a file that ends before any sound: the next candidate",
             {a, resolved(1, kMms), loaded(2), finished(2, true)},
             {"cancel open deadline", "cancel opening limit", "load mmst://m/live 4500 @3",
              "start open deadline 3500 @3", "start opening limit 10000 @3"},
             "Buffering 0%"},
            {"the last file ends before any sound: no stream, not the broadcast's end",
             {a, resolved(1), loaded(2), finished(2, false)},
             {"cancel open deadline", "cancel opening limit", "stop engine",
              "show Server sent no stream #1"},
             "Server sent no stream"},

            // A click's whole attempt ends within the attempt limit, however many candidates.
            {"the attempt limit: the first failure is told",
             {a, resolved(1, kMms), failed(2, K::ConnectionRefused), fired(T::AttemptLimit, 1)},
             {"cancel open deadline", "cancel opening limit", "cancel resolve", "stop engine",
              "show Connection refused #1"},
             "Connection refused"},
            {"the attempt limit while resolving: timed out",
             {a, fired(T::AttemptLimit, 1)},
             {"cancel open deadline", "cancel opening limit", "cancel resolve", "stop engine",
              "show Connection timed out #1"},
             "Connection timed out"},
            {"the attempt limit of a playlist cut at the caps",
             {a, resolvedCut(1, kTwoEntries), fired(T::AttemptLimit, 1)},
             {"cancel open deadline", "cancel opening limit", "cancel resolve", "stop engine",
              "show Playlist too large #1"},
             "Playlist too large"},
            {"the attempt limit is over once the sound came",
             playing + Inputs{fired(T::AttemptLimit, 1)},
             {},
             "Playing"},
            {"the old address's attempt limit",
             {a, b, fired(T::AttemptLimit, 1)},
             {},
             "Connecting…"},
            {"the attempt limit is held by a pause and starts again in full",
             {a, pressPause, fired(T::AttemptLimit, 1), pressPlay},
             {"unpause engine", "start attempt limit 30000 @1", "show Connecting… #1"},
             "Connecting…"},

            // Pause in each phase.
            {"pause before the first write", {pressPause}, {}, "Choose a station"},
            {"pause while resolving",
             {a, pressPause},
             {"pause engine", "cancel opening limit", "cancel silence", "cancel attempt limit",
              "show Paused #1"},
             "Paused"},
            {"pause while buffering",
             {a, resolved(1), loaded(2), pressPause},
             {"pause engine", "cancel opening limit", "cancel silence", "cancel attempt limit",
              "show Paused #1"},
             "Paused"},
            {"pause while playing",
             playing + Inputs{pressPause},
             {"pause engine", "cancel opening limit", "cancel silence", "cancel attempt limit",
              "show Paused #1"},
             "Paused"},
            {"pause while paused", playing + Inputs{pressPause, pressPause}, {}, "Paused"},
            {"pause while reconnecting stops", reconnecting + Inputs{pressPause}, stopped,
             "Stopped"},
            {"pause while stopped", playing + Inputs{pressStop, pressPause}, {}, "Stopped"},
            {"pause after the end",
             playing + Inputs{finished(2, false), pressPause},
             {},
             "Broadcast ended"},
            {"pause after a failure",
             {a, resolveFailed(1, failure(K::TimedOut)), pressPause},
             {},
             "Connection timed out"},
            // Play in each phase.
            {"play before the first write", {pressPlay}, {}, "Choose a station"},
            {"play while connecting", {a, pressPlay}, {}, "Connecting…"},
            {"play while playing", playing + Inputs{pressPlay}, {}, "Playing"},
            {"play while reconnecting",
             reconnecting + Inputs{pressPlay},
             {},
             "Reconnecting (try 1 of 5)…"},
            {"play after a pause with sound",
             playing + Inputs{pressPause, pressPlay},
             {"unpause engine", "start silence 10000 @2", "show Playing #1"},
             "Playing"},
            {"play after a pause before the sound",
             {a, pressPause, pressPlay},
             {"unpause engine", "start attempt limit 30000 @1", "show Connecting… #1"},
             "Connecting…"},
            {"play after a stop opens the address again", playing + Inputs{pressStop, pressPlay},
             reopenA + QStringList{"show Connecting… #2"}, "Connecting…"},
            {"play after the end opens the address again",
             playing + Inputs{finished(2, false), pressPlay},
             reopenA + QStringList{"show Connecting… #2"}, "Connecting…"},
            {"play after a failure opens the address again",
             {a, resolved(1), failed(2, K::ConnectionRefused), pressPlay},
             reopenA + QStringList{"show Connecting… #2"},
             "Connecting…"},
            // Stop in each phase.
            {"stop before the first write", {pressStop}, {}, "Choose a station"},
            {"stop while resolving", {a, pressStop}, stopped, "Stopped"},
            {"stop while opening", {a, resolved(1), pressStop}, stopped, "Stopped"},
            {"stop while playing", playing + Inputs{pressStop}, stopped, "Stopped"},
            {"stop while paused", playing + Inputs{pressPause, pressStop}, stopped, "Stopped"},
            {"stop while reconnecting", reconnecting + Inputs{pressStop}, stopped, "Stopped"},
            {"stop while stopped", playing + Inputs{pressStop, pressStop}, {}, "Stopped"},
            {"stop after a failure",
             {a, resolveFailed(1, failure(K::TimedOut)), pressStop},
             {},
             "Connection timed out"},
            // The play/pause control.
            {"toggle before the first write", {pressToggle}, {}, "Choose a station"},
            {"toggle while connecting pauses",
             {a, pressToggle},
             {"pause engine", "cancel opening limit", "cancel silence", "cancel attempt limit",
              "show Paused #1"},
             "Paused"},
            {"toggle while playing pauses",
             playing + Inputs{pressToggle},
             {"pause engine", "cancel opening limit", "cancel silence", "cancel attempt limit",
              "show Paused #1"},
             "Paused"},
            {"toggle while paused plays",
             playing + Inputs{pressPause, pressToggle},
             {"unpause engine", "start silence 10000 @2", "show Playing #1"},
             "Playing"},
            {"toggle while reconnecting stops", reconnecting + Inputs{pressToggle}, stopped,
             "Stopped"},
            {"toggle after a stop opens again", playing + Inputs{pressStop, pressToggle},
             reopenA + QStringList{"show Connecting… #2"}, "Connecting…"},
        };
        // The row's name is what Qt Test prints on a failure and what picks out a single row on
        // the command line, so names have to differ within the table.
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.inputs << row.commands << QString::fromUtf8(row.status);
    }
    void transitions() {
        QFETCH(Inputs, inputs);
        QFETCH(QStringList, commands);
        QFETCH(QString, status);
        const Run result = run(inputs);
        // Stands before the status because the commands are what the row is about: if both are
        // wrong, the list is the one reported.
        QCOMPARE(result.lastCommands, commands);
        QCOMPARE(StatusText(View(result.machine)), status);
        // The list above cannot replace this check. describe() writes only the status text and the
        // number of a shown state, so two states with the same text look alike there, while run()
        // compares the states themselves.
        QVERIFY(result.showedEveryChange);
    }

    // Pairs a failure with the words the user reads. The rows are written by hand, so a new kind
    // of failure is covered only once it has a row of its own.
    void everyFailureHasItsOwnStatus_data() {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("status");
        // HttpError takes three rows because its number goes into the text: 404 and 503 show
        // theirs, and the one left at 0 shows none.
        const std::pair<Failure, const char*> rows[] = {
            {failure(K::HostNotFound), "Server not found"},
            {failure(K::ConnectionRefused), "Connection refused"},
            {failure(K::TimedOut), "Connection timed out"},
            {failure(K::CertificateRejected), "Certificate not trusted"},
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
            {failure(K::EngineStopped), "The player stopped unexpectedly"},
            {failure(K::Unknown), "Cannot play this station"},
        };
        // In the loop, failure is the first half of the pair and hides the function of that name.
        // The expected text also serves as the row's name, so two failures told in the same words
        // could not be kept apart in the results.
        for (const auto& [failure, status] : rows)
            QTest::newRow(status) << failure << QString::fromUtf8(status);
    }
    void everyFailureHasItsOwnStatus() {
        // From here on, failure is the fetched value and no longer the function above, which is
        // what lets resolveFailed(1, failure) take it as it is.
        QFETCH(Failure, failure);
        QFETCH(QString, status);
        // The resolver's answer is the shortest way to Failed: one write, one answer, no file.
        // Kinds that come from the engine, such as NoAudioOutput, go in the same way, since only
        // the path from a failure to its text is of interest here.
        const PlayerState state = viewAfter({write("http://s/a.asx"), resolveFailed(1, failure)});
        QCOMPARE(state.phase, PlayerPhase::Failed);
        // Takes in the HTTP status along with the kind, which the phase alone would not show: a
        // 404 has to come out as a 404.
        QCOMPARE(state.failure, failure);
        QCOMPARE(StatusText(state), status);
    }

    // Last: the translation stays installed for the rest of the process.
    void statusesInChinese() {
        const PlayerInput a = write("http://s/a.asx");
        // The texts are English to begin with, so for this locale there is nothing to install: the
        // result is false, and the line after it shows that the status reads as before.
        QVERIFY(!InstallPlayerTranslation(QLocale(QLocale::English, QLocale::UnitedStates)));
        QCOMPARE(StatusText(viewAfter({a})), QStringLiteral("Connecting…"));

        // The locale is named outright, so the outcome does not hang on the language of the
        // machine the test runs on.
        QVERIFY(InstallPlayerTranslation(QLocale(QLocale::Chinese, QLocale::China)));
        // A repeated call has to succeed too: true tells that the translation is in force, not
        // that this very call put it there.
        QVERIFY(InstallPlayerTranslation(QLocale(QLocale::Chinese, QLocale::China))); // once
        // The states hold no language; the words come in when StatusText() is called in the loop
        // below. The rows cover texts with nothing to fill in, with one value and with two, as in
        // try 2 of 5. The stream's own title is not translated and stays "Morning Show".
        const std::pair<PlayerState, const char*> rows[] = {
            {viewAfter({}), "请选择电台"},
            {viewAfter({a}), "正在连接…"},
            {viewAfter({a, resolved(1), buffering(2, 40)}), "正在缓冲 40%"},
            {viewAfter({a, resolved(1), started(2), title(2, "Morning Show")}),
             "正在播放：Morning Show"},
            {viewAfter({a, resolved(1), started(2), pressPause}), "已暂停"},
            {viewAfter(Inputs{a, resolved(1), started(2)} + breaks(2, 2)),
             "正在重新连接（第 2/5 次）…"},
            {viewAfter({a, resolveFailed(1, failure(FailureKind::ConnectionRefused))}),
             "连接被拒绝"},
            {viewAfter({a, resolveFailed(1, failure(FailureKind::HttpError, 404))}),
             "服务器错误（HTTP 404）"},
        };
        // These are not rows of a table: the first text that differs ends the slot, and the states
        // after it are not looked at in that run.
        for (const auto& [state, chinese] : rows)
            QCOMPARE(StatusText(state), QString::fromUtf8(chinese));
    }
};

// Makes a core application only, so the test needs no display. The .moc file is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(PlayerStateTest)
#include "test_player_state.moc"
