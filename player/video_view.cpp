#include "player/video_view.h"

#include "player/mpv_library.h"

#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>

namespace tuner {

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoView::attach(const MpvApi* api, mpv_handle* mpv) {
    if (m_render || !api || !mpv)
        return;
    m_api = api;
    char apiType[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (m_api->renderContextCreate(&m_render, mpv, params) < 0) {
        qWarning("The video renderer could not be created: the player plays sound only");
        m_render = nullptr;
        return;
    }
    m_api->renderContextSetUpdateCallback(m_render, &VideoView::requestRender, this);
}

VideoView::~VideoView() {
    if (!m_render)
        return;
    m_api->renderContextSetUpdateCallback(m_render, nullptr, nullptr);
    m_api->renderContextFree(m_render);
}

void VideoView::requestRender(void* context) {
    // Runs on one of the engine's threads: only a note to the GUI thread, which renders.
    QMetaObject::invokeMethod(
        static_cast<VideoView*>(context),
        [view = static_cast<VideoView*>(context)] { view->renderFrame(); }, Qt::QueuedConnection);
}

void VideoView::renderFrame() {
    if (!m_render || !(m_api->renderContextUpdate(m_render) & MPV_RENDER_UPDATE_FRAME))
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
    if (m_api->renderContextRender(m_render, params) >= 0 && m_videoActive)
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
