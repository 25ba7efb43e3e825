// Carries out the player's machine (player_machine.h): feeds it the addresses written, the
// controls pressed and the answers of the resolver, the engine and the timers, and does what
// it says. Nothing is decided here.
#pragma once

#include "engine_client/engine_host.h"
#include "playback/player_machine.h"
#include "resolver_module/loaded_resolver.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <deque>

namespace tuner {

class PlaybackSession : public QObject {
    Q_OBJECT
public:
    PlaybackSession(EngineHost* engines, LoadedResolver* resolver, QObject* parent = nullptr);

    // Starts `address` in place of whatever was going on; the same address again restarts it.
    // An empty address stops everything and shows the empty state.
    void open(const QString& address);
    // Resumes a pause; after a stop, a failure or the end, opens the current address again.
    void play();
    void pause();
    void stop();
    // What the play/pause control does: pause what goes on, or play.
    void togglePlayPause();

    const PlayerState& state() const { return m_shown; }

signals:
    void stateChanged(const tuner::PlayerState& state);

private:
    void feed(PlayerInput input);
    void carryOut(const PlayerCommand& command);
    QTimer& timer(PlayerTimer kind);

    EngineHost* m_engines;
    LoadedResolver* m_resolver;
    PlayerMachine m_machine;
    PlayerState m_shown;
    // Inputs that arrive while a step is carried out (a slot of stateChanged pressing a
    // control) wait for it to finish, so commands are carried out in the order they were said.
    std::deque<PlayerInput> m_waiting;
    bool m_stepping = false;

    // The generation each answer goes back with: the resolver's and the timers' answers do
    // not carry it themselves.
    static constexpr int kTimerKinds = int(PlayerTimer::AttemptLimit) + 1;
    quint64 m_resolveGeneration = 0;
    QTimer m_timers[kTimerKinds];
    quint64 m_timerGenerations[kTimerKinds] = {};
};

} // namespace tuner
