// The player's display area: the engine's pictures, drawn by its software renderer into an
// image that an ordinary widget paints, so they stay in the window's own stacking order (a
// picture lying over the player stays on top) and the window needs no OpenGL at all: on a
// desktop without a graphics card OpenGL means a software rasteriser that repaints the whole
// window on every frame of its animations. Without a picture it shows the dark empty look.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <memory>

struct mpv_handle;
struct mpv_render_context;

namespace tuner {

struct MpvApi;

class VideoView : public QWidget {
    Q_OBJECT
public:
    // Shows the empty look until it is given an engine to render.
    explicit VideoView(QWidget* parent = nullptr);
    // Frees the render context, which must happen before the engine is destroyed.
    ~VideoView() override;

    // Renders the engine's pictures from now on.
    void attach(const MpvApi* api, mpv_handle* mpv);
    // Whether the engine has a picture to show.
    void setVideoActive(bool active);
    bool isVideoActive() const { return m_videoActive; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void requestRender(void* context);
    void renderFrame();

    const MpvApi* m_api = nullptr;
    mpv_render_context* m_render = nullptr;
    bool m_videoActive = false;
    // The renderer wants its rows on 64-byte boundaries for its fast paths.
    std::unique_ptr<uchar, decltype(&std::free)> m_pixels{nullptr, &std::free};
    QImage m_frame;
};

} // namespace tuner
