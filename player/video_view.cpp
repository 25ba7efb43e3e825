#include "player/video_view.h"

#include <QLinearGradient>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QPainter>
#include <mpv/render_gl.h>

namespace tuner {

namespace {

void* glProcAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

} // namespace

VideoView::VideoView(mpv_handle* mpv, QWidget* parent) : QOpenGLWidget(parent), m_mpv(mpv) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoView::~VideoView() {
    // The base class destroys the context after this body: by then this is no VideoView to
    // call back.
    disconnect(m_contextGone);
    releaseRenderContext();
}

void VideoView::initializeGL() {
    // Called again with a new context when the widget moves to another window.
    if (!m_mpv || m_render)
        return;
    mpv_opengl_init_params glInit{&glProcAddress, nullptr};
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&m_render, m_mpv, params) < 0) {
        qWarning("The video renderer could not be created: the player plays sound only");
        m_render = nullptr;
        return;
    }
    mpv_render_context_set_update_callback(m_render, &VideoView::requestRender, this);
    // The context goes away before the widget when the widget changes windows.
    disconnect(m_contextGone);
    m_contextGone = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                            &VideoView::releaseRenderContext, Qt::DirectConnection);
}

void VideoView::requestRender(void* context) {
    // Runs on one of the engine's threads: only a note to the GUI thread, which repaints.
    QMetaObject::invokeMethod(static_cast<VideoView*>(context), qOverload<>(&QWidget::update),
                              Qt::QueuedConnection);
}

void VideoView::releaseRenderContext() {
    if (!m_render)
        return;
    makeCurrent();
    mpv_render_context_set_update_callback(m_render, nullptr, nullptr);
    mpv_render_context_free(m_render);
    m_render = nullptr;
    doneCurrent();
}

void VideoView::setVideoActive(bool active) {
    if (m_videoActive == active)
        return;
    m_videoActive = active;
    update();
}

void VideoView::paintGL() {
    if (m_render && m_videoActive) {
        const qreal ratio = devicePixelRatioF();
        mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()),
                           static_cast<int>(width() * ratio), static_cast<int>(height() * ratio),
                           0};
        int flipY = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flipY},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context_render(m_render, params);
        return;
    }
    // The empty look: a dark face, a shade lighter at the top, like a switched-off screen.
    QPainter painter(this);
    QLinearGradient face(0, 0, 0, height());
    face.setColorAt(0, QColor(0x23, 0x28, 0x2f));
    face.setColorAt(1, QColor(0x0d, 0x10, 0x13));
    painter.fillRect(rect(), face);
}

} // namespace tuner
