// Linked into the widget tests of the sanitized build only (tests/sanitizers/sanitizers.cmake).
//
// Mesa unloads its GL driver when the last GL context of a display goes, leaving blocks the
// driver allocated for itself with nothing pointing at them any more but its own globals,
// which are gone with it: the leak check then reports them (2 x 56 bytes; a plain
// QOpenGLWidget program with no code of ours shows the same). A suppression cannot name them,
// since the frames that allocated them are in a library no longer loaded. Loading the driver
// once more, never to be unloaded, keeps its globals where the leak check sees them; a leak
// anywhere else is reported as before.
#include <dlfcn.h>

namespace {

[[gnu::constructor]] void KeepGlDriverLoaded() {
    dlopen(TUNER_GL_DRIVER, RTLD_LAZY | RTLD_NODELETE);
}

} // namespace
