// The player's display area: the engine's pictures, drawn through its render API into an
// OpenGL widget, so they stay in the window's own stacking order (a picture lying over the
// player stays on top). Without a picture it shows the player's dark empty look.
#pragma once

#include <QOpenGLWidget>

struct mpv_handle;
struct mpv_render_context;

namespace tuner {

class VideoView : public QOpenGLWidget {
    Q_OBJECT
public:
    // `mpv` may be null (no engine): the view then only ever shows the empty look.
    VideoView(mpv_handle* mpv, QWidget* parent = nullptr);
    // Frees the render context, which must happen before the engine is destroyed.
    ~VideoView() override;

    // Whether the engine has a picture to show.
    void setVideoActive(bool active);
    bool isVideoActive() const { return m_videoActive; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    static void requestRender(void* context);
    void releaseRenderContext();

    mpv_handle* m_mpv;
    mpv_render_context* m_render = nullptr;
    bool m_videoActive = false;
    QMetaObject::Connection m_contextGone;
};

} // namespace tuner
