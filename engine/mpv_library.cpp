#include "engine/mpv_library.h"

#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

namespace tuner {

namespace {

enum class LoadState { NotStarted, Loading, Loaded, Failed };

struct Waiter {
    QPointer<QObject> receiver;
    std::function<void(const MpvApi*)> then;
};

std::atomic<LoadState> g_state{LoadState::NotStarted};
MpvApi g_api{};                // written by the loading thread before g_state becomes Loaded
std::vector<Waiter> g_waiters; // GUI thread only
bool g_deferred = false;       // GUI thread only

// Whether the application object may still be handed the result: the loading thread must not
// post to one that is being destroyed.
std::mutex g_appMutex;
bool g_appAlive = false;

template <typename Function> bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        qWarning("The media engine's library lacks %s", name);
    return function != nullptr;
}

bool resolveAll(void* library, MpvApi& api) {
    return resolve(library, "mpv_create", api.create) &&
           resolve(library, "mpv_initialize", api.initialize) &&
           resolve(library, "mpv_terminate_destroy", api.terminateDestroy) &&
           resolve(library, "mpv_set_option_string", api.setOptionString) &&
           resolve(library, "mpv_request_log_messages", api.requestLogMessages) &&
           resolve(library, "mpv_set_wakeup_callback", api.setWakeupCallback) &&
           resolve(library, "mpv_observe_property", api.observeProperty) &&
           resolve(library, "mpv_command_async", api.commandAsync) &&
           resolve(library, "mpv_command_node_async", api.commandNodeAsync) &&
           resolve(library, "mpv_set_property_async", api.setPropertyAsync) &&
           resolve(library, "mpv_wait_event", api.waitEvent) &&
           resolve(library, "mpv_error_string", api.errorString) &&
           resolve(library, "mpv_render_context_create", api.renderContextCreate) &&
           resolve(library, "mpv_render_context_free", api.renderContextFree) &&
           resolve(library, "mpv_render_context_render", api.renderContextRender) &&
           resolve(library, "mpv_render_context_set_update_callback",
                   api.renderContextSetUpdateCallback) &&
           resolve(library, "mpv_render_context_update", api.renderContextUpdate);
}

// On the GUI thread, once the loading thread is done: everyone waiting gets the result.
void deliver() {
    const MpvApi* api =
        g_state.load(std::memory_order_acquire) == LoadState::Loaded ? &g_api : nullptr;
    std::vector<Waiter> waiters;
    waiters.swap(g_waiters);
    for (Waiter& waiter : waiters)
        if (waiter.receiver)
            waiter.then(api);
}

void load() {
    // Never unloaded: the engine's threads may outlive every object of ours.
    void* library = dlopen(TUNER_MPV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        qWarning("The media engine's library could not be loaded: %s", dlerror());
    MpvApi api{};
    const bool loaded = library && resolveAll(library, api);
    if (loaded)
        g_api = api;
    g_state.store(loaded ? LoadState::Loaded : LoadState::Failed, std::memory_order_release);
    const std::lock_guard lock(g_appMutex);
    if (g_appAlive)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &deliver, Qt::QueuedConnection);
}

void forgetApplication() {
    const std::lock_guard lock(g_appMutex);
    g_appAlive = false;
}

} // namespace

void StartLoadingMpv() {
    LoadState expected = LoadState::NotStarted;
    if (!QCoreApplication::instance() ||
        !g_state.compare_exchange_strong(expected, LoadState::Loading))
        return;
    {
        const std::lock_guard lock(g_appMutex);
        g_appAlive = true;
    }
    qAddPostRoutine(&forgetApplication);
    std::thread(&load).detach();
}

bool MpvLoading() {
    return g_state.load(std::memory_order_acquire) == LoadState::Loading;
}

void DeferMpvLoading() {
    g_deferred = true;
}

void WhenMpvLoaded(QObject* receiver, std::function<void(const MpvApi*)> then) {
    if (!g_deferred)
        StartLoadingMpv();
    switch (g_state.load(std::memory_order_acquire)) {
    case LoadState::Loaded:
    case LoadState::Failed:
        // Already known: still delivered later, like every other result, never inside the
        // caller's own call.
        g_waiters.push_back({receiver, std::move(then)});
        QMetaObject::invokeMethod(receiver, &deliver, Qt::QueuedConnection);
        return;
    case LoadState::NotStarted: // no application object: nothing can be delivered
    case LoadState::Loading:
        g_waiters.push_back({receiver, std::move(then)});
        return;
    }
}

} // namespace tuner
