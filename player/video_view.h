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
#include <vector>

struct mpv_handle;
struct mpv_render_context;

namespace tuner {

struct MpvApi;

class VideoView : public QWidget {
    Q_OBJECT
public:
    // Shows the empty look until it is given an engine to render.
    explicit VideoView(QWidget* parent = nullptr);
    // Frees the render contexts, which must happen before the engines are destroyed.
    ~VideoView() override;

    // Renders this engine's pictures from now on, beside those of any engine attached before.
    void attach(const MpvApi* api, mpv_handle* mpv);
    // Shows the pictures of `source` when it has a picture (`active`), else the empty look.
    void showVideo(mpv_handle* source, bool active);
    bool isVideoActive() const { return m_videoActive; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // One engine's renderer, and the last picture it drew.
    struct Source {
        VideoView* view = nullptr;
        mpv_handle* mpv = nullptr;
        mpv_render_context* render = nullptr;
        // The renderer wants its rows on 64-byte boundaries for its fast paths.
        std::unique_ptr<uchar, decltype(&std::free)> pixels{nullptr, &std::free};
        QImage frame;
    };
    static void requestRender(void* context);
    void renderFrame(Source& source);

    const MpvApi* m_api = nullptr;
    std::vector<std::unique_ptr<Source>> m_sources; // each stays where its renderer calls back
    const Source* m_shown = nullptr;
    bool m_videoActive = false;
};

} // namespace tuner
