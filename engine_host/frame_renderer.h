// The engines' pictures, drawn by their software renderers in the host and handed to the
// window through memory the window shares: each engine's newest picture is kept here, and the
// shown engine's goes into whichever of the shared buffers the window is not holding.
#pragma once

#include "host_link/messages.h"

#include <QObject>
#include <cstdlib>
#include <memory>
#include <vector>

struct mpv_handle;
struct mpv_render_context;

namespace tuner {

struct MpvApi;

class FrameRenderer : public QObject {
    Q_OBJECT
public:
    explicit FrameRenderer(QObject* parent = nullptr);
    // Frees the render contexts, which must happen before the engines are destroyed.
    ~FrameRenderer() override;

    // Renders this engine's pictures from now on, beside those of any engine attached before.
    void attach(const MpvApi* api, mpv_handle* mpv);
    // Hands the window the pictures of `source`, when it has a picture (`active`).
    void show(mpv_handle* source, bool active);
    // Draws pictures of this size into the window's memory `fd` from now on (taken over here).
    void useFrames(const host_link::command::UseFrames& frames, int fd);
    // The window has copied the picture in `buffer`.
    void taken(int buffer);

signals:
    void frameReady(int buffer);

private:
    struct Source {
        FrameRenderer* renderer = nullptr;
        mpv_handle* mpv = nullptr;
        mpv_render_context* render = nullptr;
        // The renderer wants its rows on 64-byte boundaries for its fast paths.
        std::unique_ptr<uchar, decltype(&std::free)> pixels{nullptr, &std::free};
        int width = 0;
        int height = 0;
        qsizetype stride = 0;
        bool drawn = false; // holds a picture of the current size
    };
    static void requestRender(void* context);
    void renderFrame(Source& source);
    // Copies the shown engine's newest picture into a free shared buffer, if there is one.
    void handOver();
    void unmapShared();

    const MpvApi* m_api = nullptr;
    std::vector<std::unique_ptr<Source>> m_sources; // each stays where its renderer calls back
    const Source* m_shown = nullptr;
    bool m_active = false;
    // The window's memory: kFrameBuffers pictures of m_height rows of m_stride bytes.
    uchar* m_shared = nullptr;
    std::size_t m_sharedBytes = 0;
    int m_width = 352;
    int m_height = 144;
    qsizetype m_stride = 352 * 4;
    bool m_held[host_link::kFrameBuffers] = {};
    bool m_newPicture = false; // the shown engine drew one the window has not been handed
};

} // namespace tuner
