/*
 * Runs the player's state machine. Control calls, timeouts and the signals of resolver and engine
 * host all become inputs to feed(), which hands them one by one to Step() and carries out the
 * commands that come back. What happens next is decided in Step(); this class only applies it.
 * Generation numbers tell which request an input answers: engine signals bring theirs as a token,
 * while those of the resolver and the timers are remembered here when their command is carried
 * out.
 */
#include "player/playback_session.h"

#include <utility>

namespace tuner {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the handler by the command's
// type; a command type that no handler accepts does not compile.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

} // namespace

PlaybackSession::PlaybackSession(EngineHost* engines, LoadedResolver* resolver, QObject* parent)
    : QObject(parent), m_engines(engines), m_resolver(resolver) {
    // A new timer kind has to be added to this list as well: otherwise its timeout reaches nobody
    // and it keeps repeating.
    for (const PlayerTimer kind :
         {PlayerTimer::OpenDeadline, PlayerTimer::OpeningLimit, PlayerTimer::ReconnectPause,
          PlayerTimer::SteadyAgain, PlayerTimer::Silence, PlayerTimer::AttemptLimit}) {
        timer(kind).setSingleShot(true);
        connect(&timer(kind), &QTimer::timeout, this, [this, kind] {
            // The generation is looked up when the timer fires, not when it is connected, so it is
            // that of the latest start.
            feed(player_input::TimerFired{kind, m_timerGenerations[int(kind)]});
        });
    }
    // The resolver's signals carry no generation, so its answers are given that of the latest
    // Resolve command.
    connect(m_resolver, &LoadedResolver::resolved, this,
            [this](const QList<PlaybackEntry>& entries, bool cut) {
                feed(player_input::Resolved{m_resolveGeneration, entries, cut});
            });
    connect(m_resolver, &LoadedResolver::failed, this, [this](const Failure& failure) {
        feed(player_input::ResolveFailed{m_resolveGeneration, failure});
    });
    connect(m_engines, &EngineHost::fileLoaded, this,
            [this](quint64 token) { feed(player_input::FileLoaded{token}); });
    connect(m_engines, &EngineHost::playbackStarted, this,
            [this](quint64 token) { feed(player_input::PlaybackStarted{token}); });
    connect(m_engines, &EngineHost::soundProgressed, this,
            [this](quint64 token) { feed(player_input::SoundProgressed{token}); });
    connect(m_engines, &EngineHost::bufferingChanged, this,
            [this](quint64 token, bool buffering, int percent) {
                feed(player_input::BufferingChanged{token, buffering, percent});
            });
    connect(m_engines, &EngineHost::titleChanged, this,
            [this](quint64 token, const QString& title) {
                feed(player_input::TitleChanged{token, title});
            });
    connect(m_engines, &EngineHost::fileEnded, this, [this](quint64 token, const FileEnd& end) {
        feed(player_input::FileEnded{token, end});
    });
}

void PlaybackSession::open(const QString& address) {
    feed(player_input::SetAddress{address});
}

void PlaybackSession::play() {
    feed(player_input::Play{});
}

void PlaybackSession::pause() {
    feed(player_input::Pause{});
}

void PlaybackSession::stop() {
    feed(player_input::Stop{});
}

void PlaybackSession::togglePlayPause() {
    feed(player_input::TogglePlayPause{});
}

// Carrying out a command can lead back here, for instance when a slot on stateChanged calls
// stop(). Such an input is only queued, and the outer loop takes it up once the current commands
// are done, so steps never nest and commands keep their order. The nested call therefore returns
// before its input has had an effect.
void PlaybackSession::feed(PlayerInput input) {
    m_waiting.push_back(std::move(input));
    if (m_stepping)
        return;
    m_stepping = true;
    while (!m_waiting.empty()) {
        const PlayerInput next = std::move(m_waiting.front());
        m_waiting.pop_front();
        StepResult result = Step(m_machine, next);
        m_machine = std::move(result.state);
        for (const PlayerCommand& command : result.commands)
            carryOut(command);
    }
    m_stepping = false;
}

QTimer& PlaybackSession::timer(PlayerTimer kind) {
    return m_timers[int(kind)];
}

void PlaybackSession::carryOut(const PlayerCommand& command) {
    namespace cmd = player_command;
    std::visit(Overloaded{
                   [this](const cmd::Resolve& resolve) {
                       // Stored before the call, so that an answer arriving while resolve() still
                       // runs already gets the new generation.
                       m_resolveGeneration = resolve.generation;
                       m_resolver->resolve(resolve.address);
                   },
                   [this](const cmd::CancelResolve&) { m_resolver->cancel(); },
                   [this](const cmd::Load& load) {
                       m_engines->open(load.url, load.networkTimeoutMs, load.generation);
                   },
                   [this](const cmd::StopEngine&) { m_engines->stop(); },
                   [this](const cmd::SetPaused& set) { m_engines->setPaused(set.paused); },
                   [this](const cmd::StartTimer& start) {
                       // Starting a timer that is already running restarts it, so each kind has at
                       // most one deadline pending, and this generation belongs to it.
                       m_timerGenerations[int(start.timer)] = start.generation;
                       timer(start.timer).start(start.ms);
                   },
                   [this](const cmd::CancelTimer& cancel) { timer(cancel.timer).stop(); },
                   [this](const cmd::ShowState& show) {
                       // Kept before the signal goes out, so that m_shown already holds the new
                       // state while slots run.
                       m_shown = show.state;
                       emit stateChanged(m_shown);
                   },
               },
               command);
}

} // namespace tuner
