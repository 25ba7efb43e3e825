/*
 * Draws each attached engine's video in software into a private buffer, then copies the shown
 * engine's picture into shared memory. An engine thread announces a picture through requestRender,
 * which queues renderFrame onto this object's thread; handOver then copies it out and emits
 * frameReady with the buffer's number. That buffer stays held until taken() gives it back. A
 * picture that finds no free buffer waits behind m_newPicture, and newer ones simply replace it,
 * so a slow window skips pictures rather than delaying the engines.
 */
#include "engine_host/frame_renderer.h"

#include "engine/mpv_library.h"

#include <QMetaObject>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tuner {

FrameRenderer::FrameRenderer(QObject* parent) : QObject(parent) {}

FrameRenderer::~FrameRenderer() {
    // The callback is cleared before its context is freed, so no engine thread can queue work for
    // a source that is going away.
    for (const auto& source : m_sources) {
        m_api->renderContextSetUpdateCallback(source->render, nullptr, nullptr);
        m_api->renderContextFree(source->render);
    }
    unmapShared();
}

void FrameRenderer::unmapShared() {
    if (m_shared)
        ::munmap(m_shared, m_sharedBytes);
    m_shared = nullptr;
    m_sharedBytes = 0;
}

void FrameRenderer::attach(const MpvApi* api, mpv_handle* mpv) {
    if (!api || !mpv)
        return;
    m_api = api;
    auto source = std::make_unique<Source>();
    source->renderer = this;
    source->mpv = mpv;
    char apiType[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (m_api->renderContextCreate(&source->render, mpv, params) < 0) {
        qWarning("The video renderer could not be created: the player plays sound only");
        return;
    }
    // The engine keeps this raw pointer. Moving the unique_ptr into the vector leaves the Source
    // itself where it is, even when the vector grows.
    m_api->renderContextSetUpdateCallback(source->render, &FrameRenderer::requestRender,
                                          source.get());
    m_sources.push_back(std::move(source));
}

void FrameRenderer::requestRender(void* context) {
    // Runs on one of the engine's threads: only a note to the host's main thread, which renders.
    auto* source = static_cast<Source*>(context);
    QMetaObject::invokeMethod(
        source->renderer, [source] { source->renderer->renderFrame(*source); },
        Qt::QueuedConnection);
}

void FrameRenderer::renderFrame(Source& source) {
    // Every engine's frames are taken, shown or not, so that no engine waits for its picture
    // to be drawn.
    if (!(m_api->renderContextUpdate(source.render) & MPV_RENDER_UPDATE_FRAME))
        return;
    if (source.width != m_width || source.height != m_height) {
        source.width = m_width;
        source.height = m_height;
        // Rows are rounded up to a multiple of 64 bytes: a width of 350 needs 1400 bytes and gets
        // 1408, while 352 needs exactly 1408. This also makes the total a multiple of the
        // alignment, as aligned_alloc expects.
        source.stride = (qsizetype(m_width) * 4 + 63) / 64 * 64;
        source.pixels.reset(
            static_cast<uchar*>(std::aligned_alloc(64, std::size_t(source.stride) * m_height)));
        // The new buffer holds no picture yet, so show() and handOver() must not use it until a
        // render succeeds.
        source.drawn = false;
    }
    int surfaceSize[] = {source.width, source.height};
    // The window's images are 0xffRRGGBB, in memory order blue, green, red, pad.
    char format[] = "bgr0";
    std::size_t stride = std::size_t(source.stride);
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, surfaceSize}, {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},   {MPV_RENDER_PARAM_SW_POINTER, source.pixels.get()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (m_api->renderContextRender(source.render, params) < 0)
        return;
    source.drawn = true;
    if (&source == m_shown && m_active) {
        m_newPicture = true;
        handOver();
    }
}

void FrameRenderer::handOver() {
    if (!m_newPicture || !m_shown || !m_active || !m_shared || !m_shown->drawn ||
        m_shown->width != m_width || m_shown->height != m_height)
        return;
    // The first buffer not held is used. If all are held, the loop ends with m_newPicture still
    // set, and taken() tries again.
    for (int buffer = 0; buffer < host_link::kFrameBuffers; ++buffer) {
        if (m_held[buffer])
            continue;
        uchar* target = m_shared + std::size_t(buffer) * m_stride * m_height;
        // Copied row by row because the private stride is padded and the window's may differ; the
        // padding is left out.
        const std::size_t row = std::size_t(m_width) * 4;
        for (int y = 0; y < m_height; ++y)
            std::memcpy(target + std::size_t(y) * m_stride,
                        m_shown->pixels.get() + std::size_t(y) * m_shown->stride, row);
        m_held[buffer] = true;
        m_newPicture = false;
        emit frameReady(buffer);
        return;
    }
}

void FrameRenderer::show(mpv_handle* source, bool active) {
    const Source* shown = nullptr;
    for (const auto& attached : m_sources)
        if (attached->mpv == source)
            shown = attached.get();
    m_active = active && shown;
    // Switching to an engine that has already drawn offers its last picture at once, without
    // waiting for its next one. An unknown source leaves nothing shown.
    if (shown != m_shown) {
        m_shown = shown;
        m_newPicture = m_shown && m_shown->drawn;
    }
    handOver();
}

void FrameRenderer::useFrames(const host_link::command::UseFrames& frames, int fd) {
    unmapShared();
    const std::size_t bytes =
        std::size_t(host_link::kFrameBuffers) * std::size_t(frames.stride) * frames.height;
    struct stat info {};
    // Touching mapped pages beyond the file's end would raise SIGBUS, so a file that is too short
    // is not mapped. m_shared then stays null and handOver() does nothing.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && std::size_t(info.st_size) >= bytes) {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            m_shared = static_cast<uchar*>(mapped);
            m_sharedBytes = bytes;
        }
    }
    // The mapping outlives the descriptor, which is closed here whether or not mapping worked.
    if (fd >= 0)
        ::close(fd);
    m_width = frames.width;
    m_height = frames.height;
    m_stride = frames.stride;
    for (bool& held : m_held)
        held = false;
    // The next picture each engine draws is drawn at the new size.
    m_newPicture = false;
}

void FrameRenderer::taken(int buffer) {
    if (buffer < 0 || buffer >= host_link::kFrameBuffers)
        return;
    // Freeing a buffer may be what a waiting picture needs, so it is handed over straight away.
    m_held[buffer] = false;
    handOver();
}

} // namespace tuner
