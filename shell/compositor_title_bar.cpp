#include "shell/compositor_title_bar.h"

#include <QLibraryInfo>
#include <QVersionNumber>
#include <QtGlobal>
#include <cstdint>
#include <cstring>
#include <wayland-client.h>

namespace tuner {

namespace {

constexpr const char* kNoTitleBarVariable = "QT_WAYLAND_DISABLE_WINDOWDECORATION";
// Where Qt gives up OpenGL for deciding on its title bar.
const QVersionNumber kQtWithoutOpenGlForTitleBar(6, 5);

bool g_leftToCompositor = false;

void noteGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
        *static_cast<bool*>(data) = true;
}

void ignoreGlobalRemoved(void*, wl_registry*, uint32_t) {}

// Asks the compositor Qt will reach for its globals, over a connection of its own that ends
// here: one round trip.
bool CompositorDrawsTitleBars() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    static const wl_registry_listener listener{&noteGlobal, &ignoreGlobalRemoved};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    if (wl_display_roundtrip(display) < 0)
        offered = false;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

} // namespace

void LeaveTitleBarToCompositor() {
    // Only where Qt will take Wayland: its platform named, or a Wayland session it picks by
    // itself. A socket handed over (WAYLAND_SOCKET) is Qt's alone to take: left as it is.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool wayland = platform.isEmpty() ? qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
                                            : platform.startsWith("wayland");
    if (!wayland || qEnvironmentVariableIsSet("WAYLAND_SOCKET") ||
        qEnvironmentVariableIsSet(kNoTitleBarVariable) ||
        QLibraryInfo::version() >= kQtWithoutOpenGlForTitleBar || !CompositorDrawsTitleBars())
        return;
    qputenv(kNoTitleBarVariable, "1");
    g_leftToCompositor = true;
}

void SettleTitleBar() {
    // Qt read the variable once, as the window first showed, and keeps what it read.
    if (g_leftToCompositor)
        qunsetenv(kNoTitleBarVariable);
    g_leftToCompositor = false;
}

} // namespace tuner
