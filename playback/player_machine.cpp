#include "playback/player_machine.h"

#include <algorithm>
#include <utility>

namespace tuner {

namespace {

namespace phase = player_phase;
namespace in = player_input;
namespace cmd = player_command;

// One step: the state as it goes, and the commands said on the way.
class Stepper {
public:
    explicit Stepper(PlayerMachine state) : m(std::move(state)) {}

    PlayerMachine m;
    std::vector<PlayerCommand> commands;

    // --- The user's side -------------------------------------------------------------------

    void operator()(const in::SetAddress& input) {
        m.address = input.address.trimmed();
        open();
    }

    // Starts the current address in place of whatever was going on. The old sound stops here,
    // before the new address is even resolved.
    void open() {
        abandonPlayback();
        say(cmd::SetPaused{false});
        ++m.addressesWritten;
        ++m.generation;
        if (m.address.isEmpty()) {
            m.phase = phase::Idle{};
            return;
        }
        m.phase = phase::Connecting{};
        say(cmd::Resolve{m.address, m.generation});
        say(cmd::StartTimer{PlayerTimer::AttemptLimit, kAttemptLimitMs, m.addressesWritten});
    }

    void abandonPlayback() {
        say(cmd::CancelTimer{PlayerTimer::OpenDeadline});
        say(cmd::CancelTimer{PlayerTimer::OpeningLimit});
        say(cmd::CancelTimer{PlayerTimer::ReconnectPause});
        say(cmd::CancelTimer{PlayerTimer::SteadyAgain});
        say(cmd::CancelTimer{PlayerTimer::Silence});
        say(cmd::CancelTimer{PlayerTimer::AttemptLimit});
        say(cmd::CancelResolve{});
        say(cmd::StopEngine{});
    }

    // Resumes a pause; after a stop, a failure or the end, opens the current address again.
    void operator()(const in::Play&) {
        if (auto* paused = std::get_if<phase::Paused>(&m.phase)) {
            say(cmd::SetPaused{false});
            Playback playback = std::move(paused->playback);
            // The waits a pause holds start again in full.
            if (playback.fileStarted)
                watchForSilence();
            else if (playback.awaiting == Playback::Awaiting::Engine)
                say(cmd::StartTimer{PlayerTimer::OpeningLimit, kOpeningLimitMs, m.generation});
            if (!playback.played)
                say(cmd::StartTimer{PlayerTimer::AttemptLimit, kAttemptLimitMs,
                                    m.addressesWritten});
            if (playback.played)
                m.phase = phase::Playing{std::move(playback)};
            else
                m.phase = phase::Connecting{std::move(playback)};
            return;
        }
        if (std::holds_alternative<phase::Stopped>(m.phase) ||
            std::holds_alternative<phase::Ended>(m.phase) ||
            std::holds_alternative<phase::Failed>(m.phase))
            open();
    }

    void operator()(const in::Pause&) {
        Playback* playback = active();
        if (!playback || paused())
            return;
        // There is nothing to hold while a broken stream is being reached again: pausing
        // stops it.
        if (std::holds_alternative<phase::Reconnecting>(m.phase)) {
            (*this)(in::Stop{});
            return;
        }
        say(cmd::SetPaused{true});
        // Paused, no sound is due.
        say(cmd::CancelTimer{PlayerTimer::OpeningLimit});
        say(cmd::CancelTimer{PlayerTimer::Silence});
        say(cmd::CancelTimer{PlayerTimer::AttemptLimit});
        m.phase = phase::Paused{std::move(*playback)};
    }

    void operator()(const in::Stop&) {
        if (!active())
            return;
        abandonPlayback();
        say(cmd::SetPaused{false});
        m.phase = phase::Stopped{};
    }

    // What the play/pause control does: pause what goes on, or play.
    void operator()(const in::TogglePlayPause&) {
        if (active() && !paused())
            (*this)(in::Pause{});
        else
            (*this)(in::Play{});
    }

    // --- The resolver's answer -------------------------------------------------------------

    void operator()(const in::Resolved& input) {
        Playback* playback = answerTo(input.generation, Playback::Awaiting::Resolver);
        if (!playback)
            return;
        if (input.entries.isEmpty()) {
            m.phase = phase::Failed{{FailureKind::PlaylistEmpty}};
            return;
        }
        playback->entries = input.entries;
        playback->cut = input.cut;
        playback->entry = 0;
        playback->candidate = 0;
        playback->firstFailure.reset();
        tryCandidate();
    }

    void operator()(const in::ResolveFailed& input) {
        if (answerTo(input.generation, Playback::Awaiting::Resolver))
            m.phase = phase::Failed{input.failure};
    }

    // --- Entries and their candidates, in order ---------------------------------------------

    // Hands the engine the current candidate of the current entry, or, with none left, gives
    // the entry up.
    void tryCandidate() {
        Playback& playback = *active();
        const QList<PlaybackCandidate>& candidates = playback.entries[playback.entry].candidates;
        if (playback.candidate >= candidates.size()) {
            entryDone(playback.firstFailure.value_or(Failure{FailureKind::Unknown}));
            return;
        }
        const PlaybackCandidate& candidate = candidates[playback.candidate];
        const int openTimeoutMs = std::max(candidate.openTimeoutMs, kShortestOpenTimeoutMs);
        playback.fileStarted = false;
        playback.awaiting = Playback::Awaiting::Engine;
        ++m.generation;
        say(cmd::Load{candidate.url, openTimeoutMs + kEngineTimeoutMarginMs, m.generation});
        say(cmd::StartTimer{PlayerTimer::OpenDeadline, openTimeoutMs, m.generation});
        say(cmd::StartTimer{PlayerTimer::OpeningLimit, std::max(openTimeoutMs, kOpeningLimitMs),
                            m.generation});
    }

    void candidateFailed(const Failure& failure) {
        Playback& playback = *active();
        if (!playback.firstFailure)
            playback.firstFailure = failure;
        ++playback.candidate;
        tryCandidate();
    }

    // The entry played to its end, or none of its candidates played: on to the next entry,
    // or, after the last, the end (or the failure) of the whole address.
    void entryDone(const std::optional<Failure>& failure) {
        Playback& playback = *active();
        if (++playback.entry < playback.entries.size()) {
            playback.candidate = 0;
            tryCandidate();
            return;
        }
        say(cmd::StopEngine{});
        if (failure)
            m.phase = phase::Failed{toldFor(playback, *failure)};
        else
            m.phase = phase::Ended{};
    }

    // --- The engine's events about the file it was given last --------------------------------

    void operator()(const in::FileLoaded& input) {
        Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine);
        if (!playback)
            return;
        // The server answered and the stream is open: the opening limit watches the rest.
        say(cmd::CancelTimer{PlayerTimer::OpenDeadline});
        if (!playback->fileStarted)
            buffering(0);
    }

    void operator()(const in::PlaybackStarted& input) {
        Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine);
        if (!playback)
            return;
        say(cmd::CancelTimer{PlayerTimer::OpenDeadline});
        say(cmd::CancelTimer{PlayerTimer::OpeningLimit});
        if (!playback->played)
            say(cmd::CancelTimer{PlayerTimer::AttemptLimit});
        playback->fileStarted = true;
        if (!paused())
            watchForSilence();
        if (playback->reconnectTries > 0)
            say(cmd::StartTimer{PlayerTimer::SteadyAgain, kSteadyAgainMs, m.generation});
        // Until the stream names itself, the playlist's title for the entry stands in.
        if (playback->title.isEmpty())
            playback->title = playback->entries[playback->entry].title.simplified();
        soundComesOut();
    }

    void operator()(const in::SoundProgressed& input) {
        Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine);
        if (playback && playback->fileStarted && !paused())
            watchForSilence();
    }

    void operator()(const in::BufferingChanged& input) {
        Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine);
        if (!playback)
            return;
        if (input.buffering)
            buffering(input.percent);
        else if (playback->fileStarted)
            soundComesOut();
    }

    void operator()(const in::TitleChanged& input) {
        Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine);
        if (!playback)
            return;
        playback->title = input.title.isEmpty()
                              ? playback->entries[playback->entry].title.simplified()
                              : input.title;
    }

    void operator()(const in::FileEnded& input) {
        Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine);
        if (!playback)
            return;
        say(cmd::CancelTimer{PlayerTimer::OpenDeadline});
        say(cmd::CancelTimer{PlayerTimer::OpeningLimit});
        const FileEnd& end = input.end;
        const bool failed = end.reason == FileEnd::Reason::Failed;
        // The engine itself is gone: whatever it was playing (perhaps what brought it down)
        // is not tried again by itself, nor are the playlist's other candidates.
        if (failed && end.failure.kind == FailureKind::EngineStopped) {
            m.phase = phase::Failed{end.failure};
            return;
        }
        // A stream that played and then failed, or finished with no length of its own, broke
        // off: a broadcast does not end by itself. Any end of a try to reach it again is a
        // failed try. A missing sound device is not mended by connecting again.
        const bool broke =
            end.reason != FileEnd::Reason::Stopped &&
            (playback->reconnectTries > 0 || (playback->fileStarted && (failed || end.endless)));
        if (broke && end.failure.kind != FailureKind::NoAudioOutput) {
            streamBroke();
            return;
        }
        // A file that ends before any sound did not play, whatever the engine calls its end:
        // the next candidate, if any, may.
        if (!playback->fileStarted && end.reason != FileEnd::Reason::Stopped) {
            candidateFailed(failed ? end.failure : Failure{FailureKind::NoStream});
            return;
        }
        entryDone(failed ? std::optional<Failure>(end.failure) : std::nullopt);
    }

    // Playback waits for data. Paused, it shows the pause; within one wait nothing is played,
    // so the fill only grows: the engine's figure wobbles as packets of different streams
    // arrive, the status line does not.
    void buffering(int percent) {
        if (paused())
            return;
        if (auto* waiting = std::get_if<phase::Buffering>(&m.phase)) {
            waiting->percent = std::max(waiting->percent, percent);
            return;
        }
        m.phase = phase::Buffering{std::move(*active()), percent};
    }

    // Sound (or picture) comes out, for the first time or again after a wait; a pause holds.
    void soundComesOut() {
        Playback& playback = *active();
        playback.played = true;
        if (!paused())
            m.phase = phase::Playing{std::move(playback)};
    }

    // --- Timers ------------------------------------------------------------------------------

    void operator()(const in::TimerFired& input) {
        switch (input.timer) {
        case PlayerTimer::OpenDeadline:
        case PlayerTimer::OpeningLimit:
            if (Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine);
                playback && !playback->fileStarted &&
                !(input.timer == PlayerTimer::OpeningLimit && paused())) {
                if (playback->reconnectTries > 0) {
                    say(cmd::StopEngine{});
                    streamBroke();
                } else {
                    candidateFailed({FailureKind::TimedOut});
                }
            }
            return;
        case PlayerTimer::ReconnectPause:
            if (Playback* playback = answerTo(input.generation, Playback::Awaiting::RetryPause)) {
                ++playback->reconnectTries;
                tryCandidate();
            }
            return;
        case PlayerTimer::SteadyAgain:
            if (Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine))
                playback->reconnectTries = 0;
            return;
        case PlayerTimer::AttemptLimit:
            if (Playback* playback = active(); playback && !playback->played &&
                                               input.generation == m.addressesWritten &&
                                               !paused()) {
                say(cmd::CancelTimer{PlayerTimer::OpenDeadline});
                say(cmd::CancelTimer{PlayerTimer::OpeningLimit});
                say(cmd::CancelResolve{});
                say(cmd::StopEngine{});
                m.phase = phase::Failed{toldFor(
                    *playback, playback->firstFailure.value_or(Failure{FailureKind::TimedOut}))};
            }
            return;
        case PlayerTimer::Silence:
            if (Playback* playback = answerTo(input.generation, Playback::Awaiting::Engine);
                playback && playback->fileStarted && !paused()) {
                say(cmd::StopEngine{});
                streamBroke();
            }
            return;
        }
    }

    // --- Reconnecting ------------------------------------------------------------------------

    // The stream that was playing broke off: after a pause the same candidate is tried again,
    // a bounded number of times.
    void streamBroke() {
        Playback& playback = *active();
        say(cmd::CancelTimer{PlayerTimer::SteadyAgain});
        say(cmd::CancelTimer{PlayerTimer::Silence});
        playback.fileStarted = false;
        if (playback.reconnectTries >= kReconnectTries) {
            say(cmd::StopEngine{});
            m.phase = phase::Failed{{FailureKind::ConnectionLost}};
            return;
        }
        playback.awaiting = Playback::Awaiting::RetryPause;
        say(cmd::StartTimer{PlayerTimer::ReconnectPause,
                            kReconnectPausesMs[playback.reconnectTries], m.generation});
        const int attempt = playback.reconnectTries + 1;
        m.phase = phase::Reconnecting{std::move(playback), attempt};
    }

private:
    bool paused() const { return std::holds_alternative<phase::Paused>(m.phase); }

    // What the user is told when nothing of the address played: `failure`, unless the
    // playlists named more than was tried, which is then what explains it.
    static Failure toldFor(const Playback& playback, const Failure& failure) {
        return playback.cut ? Failure{FailureKind::PlaylistTooLarge} : failure;
    }

    // (Re)starts the wait for the next sound of the file that plays.
    void watchForSilence() {
        say(cmd::StartTimer{PlayerTimer::Silence, kSilenceLimitMs, m.generation});
    }

    template <typename Command> void say(Command command) {
        commands.emplace_back(std::in_place_type<Command>, std::move(command));
    }

    // The playback of an active phase (one that stop acts on); null in any other phase.
    Playback* active() {
        return std::visit(
            [](auto& current) -> Playback* {
                if constexpr (requires { current.playback; })
                    return &current.playback;
                else
                    return nullptr;
            },
            m.phase);
    }

    // The playback an answer of `generation` belongs to, if it is waiting for that kind of
    // answer; null for a stale answer.
    Playback* answerTo(quint64 generation, Playback::Awaiting kind) {
        if (generation != m.generation)
            return nullptr;
        Playback* playback = active();
        return playback && playback->awaiting == kind ? playback : nullptr;
    }
};

} // namespace

StepResult Step(const PlayerMachine& state, const PlayerInput& input) {
    Stepper stepper(state);
    std::visit(stepper, input);
    const PlayerState shown = View(stepper.m);
    if (shown != View(state))
        stepper.commands.push_back(player_command::ShowState{shown});
    return {std::move(stepper.m), std::move(stepper.commands)};
}

PlayerState View(const PlayerMachine& state) {
    PlayerState view;
    view.generation = state.addressesWritten;
    std::visit(
        [&view](const auto& current) {
            using Phase = std::decay_t<decltype(current)>;
            if constexpr (requires { current.playback; })
                view.title = current.playback.title;
            if constexpr (std::is_same_v<Phase, phase::Idle>) {
                view.phase = PlayerPhase::Idle;
            } else if constexpr (std::is_same_v<Phase, phase::Connecting>) {
                view.phase = PlayerPhase::Connecting;
            } else if constexpr (std::is_same_v<Phase, phase::Buffering>) {
                view.phase = PlayerPhase::Buffering;
                view.bufferPercent = current.percent;
            } else if constexpr (std::is_same_v<Phase, phase::Playing>) {
                view.phase = PlayerPhase::Playing;
            } else if constexpr (std::is_same_v<Phase, phase::Paused>) {
                view.phase = PlayerPhase::Paused;
            } else if constexpr (std::is_same_v<Phase, phase::Reconnecting>) {
                view.phase = PlayerPhase::Reconnecting;
                view.reconnectTry = current.attempt;
                view.reconnectTries = kReconnectTries;
            } else if constexpr (std::is_same_v<Phase, phase::Stopped>) {
                view.phase = PlayerPhase::Stopped;
            } else if constexpr (std::is_same_v<Phase, phase::Ended>) {
                view.phase = PlayerPhase::Ended;
            } else {
                static_assert(std::is_same_v<Phase, phase::Failed>);
                view.phase = PlayerPhase::Failed;
                view.failure = current.failure;
            }
        },
        state.phase);
    return view;
}

} // namespace tuner
