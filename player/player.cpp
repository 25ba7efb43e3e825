/*
 * Keeps the address, the volume and the mute, and hands the work on: opening and the transport
 * controls go to the session, sound and picture settings to the engine host, whose signals are
 * sent out again as the player's own. The session works with both the host and the resolver, so it
 * is built last.
 */
#include "player/player.h"

#include "engine_client/engine_host.h"
#include "player/playback_session.h"
#include "resolver_module/loaded_resolver.h"

#include <algorithm>

namespace tuner {

Player::Player(StationCaption caption, QObject* parent)
    : QObject(parent), m_caption(std::move(caption)), m_engines(std::make_unique<EngineHost>()),
      m_resolver(new LoadedResolver(this)),
      m_session(new PlaybackSession(m_engines.get(), m_resolver, this)) {
    connect(m_session, &PlaybackSession::stateChanged, this, &Player::stateChanged);
    connect(m_engines.get(), &EngineHost::videoChanged, this, &Player::videoChanged);
    connect(m_engines.get(), &EngineHost::frameReady, this, &Player::frameReady);
    // setVolume() and setMuted() return early on an unchanged value, so without these two calls
    // the host would not be told the starting values.
    m_engines->setVolume(m_volume);
    m_engines->setMuted(m_muted);
}

Player::~Player() {
    // The session goes before the engine host it commands; the host's end stops the sound.
    delete m_session;
    m_session = nullptr;
    // The resolver still exists here: as a child object it is deleted by QObject's destructor,
    // after this body.
    m_engines.reset();
}

void Player::setUrl(const QString& url) {
    m_url = url;
    m_session->open(url);
}

QString Player::stationCaption() const {
    return m_caption && !m_url.isEmpty() ? m_caption(m_url) : QString();
}

const PlayerState& Player::state() const {
    return m_session->state();
}

void Player::play() {
    m_session->play();
}

void Player::pause() {
    m_session->pause();
}

void Player::stop() {
    m_session->stop();
}

void Player::togglePlayPause() {
    m_session->togglePlayPause();
}

void Player::setVolume(int percent) {
    // Clamping before the comparison keeps a step at the limit silent: at 100, one step up asks
    // for 105, becomes 100 and returns with no signal.
    percent = std::clamp(percent, kMinVolume, kMaxVolume);
    if (percent == m_volume)
        return;
    m_volume = percent;
    m_engines->setVolume(percent);
    emit volumeChanged(percent);
}

void Player::stepVolume(int steps) {
    setVolume(m_volume + steps * kVolumeStep);
}

void Player::setMuted(bool muted) {
    if (muted == m_muted)
        return;
    m_muted = muted;
    m_engines->setMuted(muted);
    emit mutedChanged(muted);
}

void Player::startEngine() {
    m_engines->start();
    LoadedResolver::prepare();
}

bool Player::engineRunning() const {
    return m_engines->isRunning();
}

qint64 Player::engineProcess() const {
    return m_engines->hostProcess();
}

int Player::runningEngines() const {
    return m_engines->runningCount();
}

void Player::setFrameSize(QSize size) {
    m_engines->setFrameSize(size);
}

} // namespace tuner
