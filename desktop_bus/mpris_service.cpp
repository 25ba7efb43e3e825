/*
 * Puts the player on the session bus under the MPRIS names and keeps listeners told of its
 * changes. Calls from the bus reach two small adaptors, which pass them through the service to the
 * player. In the other direction the player's signals lead to PropertiesChanged messages, with the
 * last status and metadata sent kept so that only differences go out. An empty service name means
 * that nothing is registered, and both the constructor and the destructor rely on that.
 */
#include "desktop_bus/mpris_service.h"

#include "desktop_bus/session_bus.h"
#include "player/player.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <algorithm>
#include <cmath>

namespace tuner {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kBusName = QStringLiteral("org.mpris.MediaPlayer2.tavrello_radio");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

} // namespace

// Each early return leaves m_serviceName empty and the player's signals unconnected, so the
// service stays idle for its whole life.
MprisService::MprisService(Player* player) : QObject(player), m_player(player) {
    if (!SessionBusAdvertised())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The adaptors are children of this object, which is how ExportAdaptors finds them and why
    // nothing deletes them here. The object is registered before the name, so a client that sees
    // the name appear can call it straight away.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors))
        return;
    // A second tuner on the same desktop takes a name of its own.
    for (const QString& name :
         {kBusName,
          kBusName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        // Fails when another process owns the name. The second try adds the process id: 4321 gives
        // org.mpris.MediaPlayer2.tavrello_radio.instance4321.
        if (bus.registerService(name)) {
            m_serviceName = name;
            break;
        }
    }
    if (m_serviceName.isEmpty()) {
        bus.unregisterObject(kObjectPath);
        return;
    }
    // The starting point for onStateChanged(), taken before connecting so that the first message
    // holds only what has changed since.
    m_lastStatus = playbackStatus();
    m_lastMetadata = metadata();
    connect(player, &Player::stateChanged, this, &MprisService::onStateChanged);
    connect(player, &Player::volumeChanged, this, [this] {
        propertiesChanged({{QStringLiteral("Volume"), volume()}});
    });
}

// When the player deletes its children, its own part is already destroyed, so m_player must not be
// used here.
MprisService::~MprisService() {
    if (m_serviceName.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(kObjectPath);
}

QString MprisService::playbackStatus() const {
    // MPRIS knows three states. Connecting, buffering and reconnecting count as Playing, since the
    // user has asked for sound. There is no default label, so a compiler can warn about a new
    // phase.
    switch (m_player->state().phase) {
    case PlayerPhase::Connecting:
    case PlayerPhase::Buffering:
    case PlayerPhase::Playing:
    case PlayerPhase::Reconnecting:
        return QStringLiteral("Playing");
    case PlayerPhase::Paused:
        return QStringLiteral("Paused");
    case PlayerPhase::Idle:
    case PlayerPhase::Stopped:
    case PlayerPhase::Ended:
    case PlayerPhase::Failed:
        break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisService::metadata() const {
    const PlayerState& state = m_player->state();
    const QString address = m_player->url();
    if (state.phase == PlayerPhase::Idle || address.isEmpty())
        return {{QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath(
                     QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    const QString caption = m_player->stationCaption();
    // The stream's own title when it sends one; the station's name until then.
    const QString title = state.title.isEmpty() ? caption : state.title;
    // The generation is part of the track id, so a new generation is a new track to clients even
    // at the same address.
    QVariantMap metadata{
        {QStringLiteral("mpris:trackid"),
         QVariant::fromValue(QDBusObjectPath(
             QStringLiteral("/org/tavrello/radio/track/%1").arg(state.generation)))},
        {QStringLiteral("xesam:url"), address},
    };
    if (!title.isEmpty())
        metadata.insert(QStringLiteral("xesam:title"), title);
    if (!caption.isEmpty()) {
        // MPRIS defines the artist as a list of strings, even for one name.
        metadata.insert(QStringLiteral("xesam:artist"), QStringList{caption});
        metadata.insert(QStringLiteral("xesam:album"), caption);
    }
    return metadata;
}

double MprisService::volume() const {
    return m_player->volume() / double(kMaxVolume);
}

void MprisService::setVolume(double volume) {
    // NaN would pass through the clamp, and rounding it to an integer has no defined result.
    if (!std::isfinite(volume))
        return;
    // Out-of-range values are clamped, so 1.7 sets kMaxVolume and -0.2 sets 0. Rounding rather
    // than cutting off lets a value read from volume() be written back without losing a step.
    m_player->setVolume(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * kMaxVolume)));
}

// The argument is unused because metadata() also needs the address and caption, which are read
// from the player.
void MprisService::onStateChanged(const PlayerState&) {
    QVariantMap changed;
    const QString status = playbackStatus();
    if (status != m_lastStatus)
        changed.insert(QStringLiteral("PlaybackStatus"), m_lastStatus = status);
    const QVariantMap now = metadata();
    if (now != m_lastMetadata)
        changed.insert(QStringLiteral("Metadata"), m_lastMetadata = now);
    if (!changed.isEmpty())
        propertiesChanged(changed);
}

// Qt's adaptors do not announce property changes themselves, so the standard signal is built by
// hand: the interface, the new values, and an empty list of properties that changed without a
// value.
void MprisService::propertiesChanged(const QVariantMap& changed) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

MprisRootAdaptor::MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service) {}

QString MprisRootAdaptor::identity() const {
    return QStringLiteral("Tavrello Radio");
}

QString MprisRootAdaptor::desktopEntry() const {
    return QStringLiteral("tavrello-radio");
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {}

void MprisPlayerAdaptor::Pause() {
    m_service->player()->pause();
}

void MprisPlayerAdaptor::PlayPause() {
    m_service->player()->togglePlayPause();
}

void MprisPlayerAdaptor::Stop() {
    m_service->player()->stop();
}

void MprisPlayerAdaptor::Play() {
    m_service->player()->play();
}

} // namespace tuner
