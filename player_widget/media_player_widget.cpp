#include "player_widget/media_player_widget.h"

#include "desktop_bus/mpris_service.h"
#include "player_widget/transport_bar.h"
#include "player_widget/video_view.h"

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
// (the engine and the many libraries it brings live in the host); a hand on its way to a
// station button comes over the window well before it clicks, and the host's start overlaps
// that. Anything else that plays (the desktop's media controls, a screen reader pressing a
// station) starts it by opening a file.
class StartEngineOnFirstUse : public QObject {
public:
    // Goes with the player, should the window never be used.
    StartEngineOnFirstUse(QObject* parent, Player* player) : QObject(parent), m_player(player) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::KeyPress) {
            m_player->startEngine();
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Player* m_player;
};

} // namespace

MediaPlayerWidget::MediaPlayerWidget(QWidget* parent, StationCaption caption)
    : QWidget(parent), m_player(new Player(std::move(caption), this)), m_video(new VideoView(this)),
      m_transport(new TransportBar(this)) {
    resize(kPlayerWidth, kPlayerHeight);
    m_video->setObjectName(QStringLiteral("video"));
    m_video->setFocusPolicy(Qt::NoFocus);
    m_transport->setObjectName(QStringLiteral("transport"));

    connect(m_player, &Player::stateChanged, this, [this](const PlayerState& state) {
        m_transport->showState(state);
        emit stateChanged(state);
    });
    connect(m_player, &Player::videoChanged, m_video, &VideoView::showVideo);
    connect(m_player, &Player::frameReady, m_video, &VideoView::showFrame);
    connect(m_video, &VideoView::frameSizeChanged, m_player, &Player::setFrameSize);
    connect(m_transport, &TransportBar::playPauseClicked, m_player, &Player::togglePlayPause);
    connect(m_transport, &TransportBar::stopClicked, m_player, &Player::stop);
    connect(m_transport, &TransportBar::volumeRequested, m_player, &Player::setVolume);
    connect(m_transport, &TransportBar::muteRequested, m_player, &Player::setMuted);
    connect(m_player, &Player::volumeChanged, m_transport, &TransportBar::showVolume);
    connect(m_player, &Player::mutedChanged, m_transport, &TransportBar::showMuted);
    m_transport->showVolume(m_player->volume());
    m_transport->showMuted(m_player->isMuted());
    new StartEngineOnFirstUse(this, m_player);
    // The desktop's media keys and now-playing panels reach the player over the session bus.
    new MprisService(m_player);
}

MediaPlayerWidget::~MediaPlayerWidget() {
    // The player (and the sound with it) ends while the view and the bar it feeds still exist.
    delete m_player;
    m_player = nullptr;
}

void MediaPlayerWidget::setUrl(const QString& url) {
    m_player->setUrl(url);
}

QString MediaPlayerWidget::stationCaption() const {
    return m_player->stationCaption();
}

void MediaPlayerWidget::startEngine() {
    m_player->startEngine();
}

bool MediaPlayerWidget::engineRunning() const {
    return m_player->engineRunning();
}

qint64 MediaPlayerWidget::engineProcess() const {
    return m_player->engineProcess();
}

int MediaPlayerWidget::runningEngines() const {
    return m_player->runningEngines();
}

const PlayerState& MediaPlayerWidget::state() const {
    return m_player->state();
}

QString MediaPlayerWidget::statusText() const {
    return m_transport->statusText();
}

void MediaPlayerWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_MediaTogglePlayPause:
    case Qt::Key_MediaPlay:
        m_player->togglePlayPause();
        break;
    case Qt::Key_MediaStop:
        m_player->stop();
        break;
    case Qt::Key_M:
    case Qt::Key_VolumeMute:
        m_player->toggleMute();
        break;
    case Qt::Key_Up:
    case Qt::Key_VolumeUp:
        m_player->stepVolume(1);
        break;
    case Qt::Key_Down:
    case Qt::Key_VolumeDown:
        m_player->stepVolume(-1);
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
