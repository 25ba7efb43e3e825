#include "player/video_view.h"

#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <mpv/render.h>

namespace tuner {

VideoView::VideoView(mpv_handle* mpv, QWidget* parent) : QWidget(parent), m_mpv(mpv) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (!m_mpv)
        return;
    char apiType[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&m_render, m_mpv, params) < 0) {
        qWarning("The video renderer could not be created: the player plays sound only");
        m_render = nullptr;
        return;
    }
    mpv_render_context_set_update_callback(m_render, &VideoView::requestRender, this);
}

VideoView::~VideoView() {
    if (!m_render)
        return;
    mpv_render_context_set_update_callback(m_render, nullptr, nullptr);
    mpv_render_context_free(m_render);
}

void VideoView::requestRender(void* context) {
    // Runs on one of the engine's threads: only a note to the GUI thread, which renders.
    QMetaObject::invokeMethod(
        static_cast<VideoView*>(context),
        [view = static_cast<VideoView*>(context)] { view->renderFrame(); }, Qt::QueuedConnection);
}

void VideoView::renderFrame() {
    if (!m_render || !(mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME))
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize size = (QSizeF(this->size()) * ratio).toSize();
    if (size.isEmpty())
        return;
    if (m_frame.size() != size) {
        const qsizetype stride = (qsizetype(size.width()) * 4 + 63) / 64 * 64;
        m_pixels.reset(static_cast<uchar*>(std::aligned_alloc(64, stride * size.height())));
        m_frame = QImage(m_pixels.get(), size.width(), size.height(), stride, QImage::Format_RGB32);
        m_frame.setDevicePixelRatio(ratio);
    }
    int surfaceSize[] = {size.width(), size.height()};
    // Format_RGB32 is 0xffRRGGBB in memory order blue, green, red, pad.
    char format[] = "bgr0";
    size_t stride = size_t(m_frame.bytesPerLine());
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, surfaceSize}, {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},   {MPV_RENDER_PARAM_SW_POINTER, m_pixels.get()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(m_render, params) >= 0 && m_videoActive)
        update();
}

void VideoView::setVideoActive(bool active) {
    if (m_videoActive == active)
        return;
    m_videoActive = active;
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
