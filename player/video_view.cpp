/*
 * Each attached engine gets a software render context and its own pixel buffer. An engine thread
 * announcing a picture only queues a call to the GUI thread, where the picture is drawn into that
 * buffer and, if its engine is the one on show, a repaint is scheduled. Painting reads the
 * finished image and never calls the engine, so buffers and the choice of engine need no lock.
 */
#include "player/video_view.h"

#include "player/mpv_library.h"

#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>

namespace tuner {

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background first, so both branches of paintEvent must cover the
    // whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoView::attach(const MpvApi* api, mpv_handle* mpv) {
    if (!api || !mpv)
        return;
    m_api = api;
    auto source = std::make_unique<Source>();
    source->view = this;
    source->mpv = mpv;
    char apiType[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    // On failure the source is dropped here, so every entry in m_sources has a render context, and
    // showVideo for this engine gives the empty look.
    if (m_api->renderContextCreate(&source->render, mpv, params) < 0) {
        qWarning("The video renderer could not be created: the player plays sound only");
        return;
    }
    m_api->renderContextSetUpdateCallback(source->render, &VideoView::requestRender, source.get());
    m_sources.push_back(std::move(source));
}

VideoView::~VideoView() {
    for (const auto& source : m_sources) {
        // The callback goes first, so that no engine thread reaches a source while its context is
        // being freed.
        m_api->renderContextSetUpdateCallback(source->render, nullptr, nullptr);
        m_api->renderContextFree(source->render);
    }
}

void VideoView::requestRender(void* context) {
    // Runs on one of the engine's threads: only a note to the GUI thread, which renders.
    auto* source = static_cast<Source*>(context);
    QMetaObject::invokeMethod(
        source->view, [source] { source->view->renderFrame(*source); }, Qt::QueuedConnection);
}

void VideoView::renderFrame(Source& source) {
    // Every engine's frames are taken, shown or not, so that no engine waits for its picture
    // to be drawn.
    if (!(m_api->renderContextUpdate(source.render) & MPV_RENDER_UPDATE_FRAME))
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize size = (QSizeF(this->size()) * ratio).toSize();
    if (size.isEmpty())
        return;
    if (source.frame.size() != size) {
        // Rounds the row up to a multiple of 64 bytes: 353 pixels need 1412 bytes and get 1472.
        // The total is then a multiple of 64 too, as aligned_alloc requires.
        const qsizetype stride = (qsizetype(size.width()) * 4 + 63) / 64 * 64;
        source.pixels.reset(static_cast<uchar*>(std::aligned_alloc(64, stride * size.height())));
        // The image only borrows the buffer, so both must be replaced together.
        source.frame =
            QImage(source.pixels.get(), size.width(), size.height(), stride, QImage::Format_RGB32);
        source.frame.setDevicePixelRatio(ratio);
    }
    int surfaceSize[] = {size.width(), size.height()};
    // Format_RGB32 is 0xffRRGGBB in memory order blue, green, red, pad.
    char format[] = "bgr0";
    size_t stride = size_t(source.frame.bytesPerLine());
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, surfaceSize}, {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},   {MPV_RENDER_PARAM_SW_POINTER, source.pixels.get()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (m_api->renderContextRender(source.render, params) >= 0 && m_videoActive &&
        &source == m_shown)
        update();
}

void VideoView::showVideo(mpv_handle* source, bool active) {
    const Source* shown = nullptr;
    for (const auto& attached : m_sources)
        if (attached->mpv == source)
            shown = attached.get();
    // Keeps m_videoActive from being true while m_shown is null; paintEvent relies on this.
    active = active && shown;
    if (m_shown == shown && m_videoActive == active)
        return;
    m_shown = shown;
    m_videoActive = active;
    update();
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_videoActive && !m_shown->frame.isNull()) {
        // Scales to the widget, so after a resize the old picture is stretched until the next one
        // arrives.
        painter.drawImage(rect(), m_shown->frame);
        return;
    }
    // The empty look: a dark face, a shade lighter at the top, like a switched-off screen.
    QLinearGradient face(0, 0, 0, height());
    face.setColorAt(0, QColor(0x23, 0x28, 0x2f));
    face.setColorAt(1, QColor(0x0d, 0x10, 0x13));
    painter.fillRect(rect(), face);
}

} // namespace tuner
