/*
 * Forwards the program's free functions to whichever runtime InstallRuntime() last set, held in
 * one unguarded pointer that must be set before any service is called.
 */
#include "runtime/runtime_services.h"

#include <cstdio>
#include <cstdlib>

namespace tuner {

namespace {

RuntimeServices* installedRuntime = nullptr;

RuntimeServices& runtime() {
    // Without a runtime there is nothing to carry out the call, so the program ends here instead
    // of following a null pointer.
    if (!installedRuntime) {
        std::fputs("tavrello-radio: no GUI runtime installed\n", stderr);
        std::abort();
    }
    return *installedRuntime;
}

} // namespace

// Ownership stays with the caller: the replaced runtime is returned, not deleted, so it can be
// installed again later.
RuntimeServices* InstallRuntime(RuntimeServices* runtime) {
    RuntimeServices* previous = installedRuntime;
    installedRuntime = runtime;
    return previous;
}

void RegisterCleanup(CleanupRoutine routine) {
    runtime().registerCleanup(routine);
}
void ShowStartupWindow(const WindowDescription& window) {
    runtime().showStartupWindow(window);
}
void RunMessageLoop() {
    runtime().runMessageLoop();
}
void ExitProgram(int exitCode) {
    runtime().exitProgram(exitCode);
    std::abort(); // a runtime's exitProgram never returns
}

void SetControlProperty(std::string_view window, std::string_view control,
                        std::string_view property, std::string_view value) {
    runtime().setControlProperty(window, control, property, value);
}

void OpenWebAddress(std::string_view address) {
    runtime().openWebAddress(address);
}

} // namespace tuner
