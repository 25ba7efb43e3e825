// The media engine's library (libmpv), loaded on a thread of its own when it is first needed
// instead of by the system's loader before main(): it brings a great many libraries with it
// (FFmpeg, its codecs, every output it can drive), binding them took longer than showing the
// whole window, and they hold a good part of the process's memory (bench/README.md, "Figures
// behind the code's choices"). A click that comes before they are ready waits for them.
#pragma once

#include <QObject>
#include <functional>
#include <mpv/client.h>
#include <mpv/render.h>

namespace tuner {

// The library's functions that the player calls.
struct MpvApi {
    decltype(&::mpv_create) create;
    decltype(&::mpv_initialize) initialize;
    decltype(&::mpv_terminate_destroy) terminateDestroy;
    decltype(&::mpv_set_option_string) setOptionString;
    decltype(&::mpv_request_log_messages) requestLogMessages;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback;
    decltype(&::mpv_observe_property) observeProperty;
    decltype(&::mpv_command_async) commandAsync;
    decltype(&::mpv_command_node_async) commandNodeAsync;
    decltype(&::mpv_set_property_async) setPropertyAsync;
    decltype(&::mpv_wait_event) waitEvent;
    decltype(&::mpv_error_string) errorString;
    decltype(&::mpv_render_context_create) renderContextCreate;
    decltype(&::mpv_render_context_free) renderContextFree;
    decltype(&::mpv_render_context_render) renderContextRender;
    decltype(&::mpv_render_context_set_update_callback) renderContextSetUpdateCallback;
    decltype(&::mpv_render_context_update) renderContextUpdate;
};

// Starts loading the library on a thread of its own, once; later calls do nothing. Needs the
// application object, which delivers the result to the GUI thread.
void StartLoadingMpv();
// Says that StartLoadingMpv() will be called when the time is right: the program starts the
// loading when its window is first used. (The system's loader does one thing at a time: while
// the library loads, every plugin the window still needs waits for it.)
void DeferMpvLoading();

// Whether the library is being loaded at this moment (the system's loader is busy with it).
bool MpvLoading();

// Calls `then` on the GUI thread once the library is loaded, with its functions, or with null
// when it could not be loaded. Nothing is called if `receiver` is gone by then. Starts the
// loading unless it was deferred. GUI thread only.
void WhenMpvLoaded(QObject* receiver, std::function<void(const MpvApi*)> then);

} // namespace tuner
