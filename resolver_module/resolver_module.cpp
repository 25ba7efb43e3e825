/*
 * Loads the resolver's library once, on a detached thread, and makes backends from it. load()
 * moves the state from NotLoaded to Loading; the thread sets Loaded or Failed along with the entry
 * point and the error, emits finished(), and last marks itself done for waitForLoader(). m_mutex
 * guards these fields, since the thread writes them while others may read. A failed load is final,
 * as load() acts in NotLoaded alone.
 */
#include "resolver_module/resolver_module.h"

#include "runtime/program_files.h"

#include <QFile>
#include <dlfcn.h>
#include <thread>

namespace tuner {

namespace {

QString ModulePath() {
    return FindProgramFile(ProgramFileKind::Module,
                           QStringLiteral(TUNER_RESOLVER_MODULE_FROM_BINDIR),
                           QStringLiteral(TUNER_RESOLVER_MODULE_BUILD_PATH));
}

} // namespace

ResolverModule& ResolverModule::instance() {
    static ResolverModule* const module = new ResolverModule;
    return *module;
}

void ResolverModule::load() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_state != State::NotLoaded)
            return;
        m_state = State::Loading;
    }
    // Found here, on the GUI thread, where the application object is safe to ask.
    const QByteArray path = QFile::encodeName(ModulePath());
    // Detached, and waited for by waitForLoader().
    std::thread([this, path] {
        // RTLD_NOW makes an unresolved function fail here, where dlerror() can tell why, and not
        // at a later call.
        void* handle = path.isEmpty() ? nullptr : ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        const char* why = path.isEmpty() ? "the module is missing" : nullptr;
        void* create = nullptr;
        if (handle) {
            create = ::dlsym(handle, kCreateResolverBackendSymbol);
            if (!create)
                why = "the module has no entry point";
        } else if (!why) {
            why = ::dlerror();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_create = reinterpret_cast<CreateResolverBackend>(create);
            m_state = m_create ? State::Loaded : State::Failed;
            m_error = why ? QString::fromLocal8Bit(why) : QString();
        }
        // Emitted without the lock, so that a directly connected slot can call state(), and before
        // m_loaderDone, so that waitForLoader() also waits out the signal.
        emit finished();
        {
            const std::lock_guard lock(m_mutex);
            m_loaderDone = true;
        }
        m_loaderEnded.notify_all();
    }).detach();
}

ResolverModule::State ResolverModule::state() const {
    const std::lock_guard lock(m_mutex);
    return m_state;
}

ResolverBackend* ResolverModule::create(ResolverEvents events) const {
    CreateResolverBackend create;
    {
        const std::lock_guard lock(m_mutex);
        create = m_create;
    }
    return create ? create(kResolverBackendVersion, std::move(events)) : nullptr;
}

QString ResolverModule::error() const {
    const std::lock_guard lock(m_mutex);
    return m_error;
}

void ResolverModule::waitForLoader() const {
    std::unique_lock lock(m_mutex);
    // If load() was never called, no thread will set m_loaderDone; without the NotLoaded case this
    // would wait forever.
    m_loaderEnded.wait(lock, [this] { return m_state == State::NotLoaded || m_loaderDone; });
}

} // namespace tuner
