#include "player_widget/media_player_widget.h"

#include "desktop_bus/mpris_service.h"
#include "engine_client/engine_host.h"
#include "player/playback_session.h"
#include "player_widget/transport_bar.h"
#include "player_widget/video_view.h"
#include "resolver/stream_resolver.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace tuner {

namespace {

// The top of the player shows the picture; the bottom band holds the status line and the
// controls. Only that band is sure to be seen: a picture lies over the middle of the top.
constexpr int kPlayerWidth = 352;
constexpr int kPlayerHeight = 192;
constexpr int kBandHeight = 48;

// Starts the engine host when the window is first used: the pointer coming over it, a button of
// the mouse or a key pressed in it. Until then the program holds only what its window needs
// (the engine and the two hundred libraries it brings live in the host); a hand on its way to a
// station button comes over the window well before it clicks, and the host's start overlaps
// that. Anything else that plays (the desktop's media controls, a screen reader pressing a
// station) starts it by opening a file.
class StartEngineOnFirstUse : public QObject {
public:
    // Goes with the player, should the window never be used.
    StartEngineOnFirstUse(QObject* player, EngineHost* engines)
        : QObject(player), m_engines(engines) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::KeyPress) {
            m_engines->start();
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    EngineHost* m_engines;
};

} // namespace

MediaPlayerWidget::MediaPlayerWidget(QWidget* parent, StationCaption caption)
    : QWidget(parent), m_caption(std::move(caption)), m_engines(std::make_unique<EngineHost>()),
      m_resolver(new StreamResolver(this)),
      m_session(new PlaybackSession(m_engines.get(), m_resolver, this)),
      m_video(new VideoView(this)), m_transport(new TransportBar(this)) {
    resize(kPlayerWidth, kPlayerHeight);
    m_video->setObjectName(QStringLiteral("video"));
    m_video->setFocusPolicy(Qt::NoFocus);
    m_transport->setObjectName(QStringLiteral("transport"));

    connect(m_session, &PlaybackSession::stateChanged, this, [this](const PlayerState& state) {
        m_transport->showState(state);
        emit stateChanged(state);
    });
    connect(m_engines.get(), &EngineHost::videoChanged, m_video, &VideoView::showVideo);
    connect(m_engines.get(), &EngineHost::frameReady, m_video, &VideoView::showFrame);
    connect(m_video, &VideoView::frameSizeChanged, m_engines.get(), &EngineHost::setFrameSize);
    connect(m_transport, &TransportBar::playPauseClicked, m_session,
            &PlaybackSession::togglePlayPause);
    connect(m_transport, &TransportBar::stopClicked, m_session, &PlaybackSession::stop);
    connect(m_transport, &TransportBar::volumeChanged, m_engines.get(), &EngineHost::setVolume);
    connect(m_transport, &TransportBar::volumeChanged, this, &MediaPlayerWidget::volumeChanged);
    connect(m_transport, &TransportBar::mutedChanged, m_engines.get(), &EngineHost::setMuted);
    // Volume and mute live as long as the player: nothing about them is saved.
    m_engines->setVolume(m_transport->volume());
    m_engines->setMuted(m_transport->isMuted());
    new StartEngineOnFirstUse(this, m_engines.get());
    // The desktop's media keys and now-playing panels reach the player over the session bus.
    new MprisService(this);
}

MediaPlayerWidget::~MediaPlayerWidget() {
    // The session goes before the engine host it commands; the host's end stops the sound.
    delete m_session;
    m_session = nullptr;
    m_engines.reset();
}

void MediaPlayerWidget::setUrl(const QString& url) {
    m_url = url;
    m_session->open(url);
}

QString MediaPlayerWidget::stationCaption() const {
    return m_caption && !m_url.isEmpty() ? m_caption(m_url) : QString();
}

void MediaPlayerWidget::startEngine() {
    m_engines->start();
}

bool MediaPlayerWidget::engineRunning() const {
    return m_engines->isRunning();
}

qint64 MediaPlayerWidget::engineProcess() const {
    return m_engines->hostProcess();
}

int MediaPlayerWidget::runningEngines() const {
    return m_engines->runningCount();
}

const PlayerState& MediaPlayerWidget::state() const {
    return m_session->state();
}

QString MediaPlayerWidget::statusText() const {
    return m_transport->statusText();
}

void MediaPlayerWidget::play() {
    m_session->play();
}

void MediaPlayerWidget::pause() {
    m_session->pause();
}

void MediaPlayerWidget::stop() {
    m_session->stop();
}

void MediaPlayerWidget::togglePlayPause() {
    m_session->togglePlayPause();
}

int MediaPlayerWidget::volume() const {
    return m_transport->volume();
}

void MediaPlayerWidget::setVolume(int percent) {
    m_transport->setVolume(percent);
}

void MediaPlayerWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_MediaTogglePlayPause:
    case Qt::Key_MediaPlay:
        m_session->togglePlayPause();
        break;
    case Qt::Key_MediaStop:
        m_session->stop();
        break;
    case Qt::Key_M:
    case Qt::Key_VolumeMute:
        m_transport->toggleMute();
        break;
    case Qt::Key_Up:
    case Qt::Key_VolumeUp:
        m_transport->stepVolume(1);
        break;
    case Qt::Key_Down:
    case Qt::Key_VolumeDown:
        m_transport->stepVolume(-1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void MediaPlayerWidget::resizeEvent(QResizeEvent*) {
    const int display = std::max(height() - kBandHeight, 0);
    m_video->setGeometry(0, 0, width(), display);
    m_transport->setGeometry(0, display, width(), height() - display);
}

} // namespace tuner
