#include "player_widget/video_view.h"

#include <QLinearGradient>
#include <QPainter>

namespace tuner {

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize VideoView::frameSize() const {
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

void VideoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit frameSizeChanged(frameSize());
}

void VideoView::showVideo(bool active) {
    if (m_videoActive == active)
        return;
    m_videoActive = active;
    // A picture from before belongs to another station.
    m_frame = QImage();
    update();
}

void VideoView::showFrame(const QImage& frame) {
    m_frame = frame;
    m_frame.setDevicePixelRatio(devicePixelRatioF());
    if (m_videoActive)
        update();
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_videoActive && !m_frame.isNull()) {
        painter.drawImage(rect(), m_frame);
        return;
    }
    // The empty look: a dark face, a shade lighter at the top, like a switched-off screen.
    QLinearGradient face(0, 0, 0, height());
    face.setColorAt(0, QColor(0x23, 0x28, 0x2f));
    face.setColorAt(1, QColor(0x0d, 0x10, 0x13));
    painter.fillRect(rect(), face);
}

} // namespace tuner
