/*
 * Puts the module's resolver behind Qt signals and bridges the time until the module is loaded.
 * resolve() hands the address to the backend, made when first needed, or keeps it in m_waiting
 * while the loader runs; moduleFinished() then sends it through resolve() again. The backend
 * answers through callbacks that emit this object's signals.
 */
#include "resolver_module/loaded_resolver.h"

#include "resolver_module/resolver_module.h"

#include <QLoggingCategory>
#include <utility>

namespace tuner {

namespace {

Q_LOGGING_CATEGORY(lcResolverModule, "tavrello.resolver.module", QtInfoMsg)

} // namespace

LoadedResolver::LoadedResolver(QObject* parent) : QObject(parent) {
    // Before anything asks the module's state, so that its end cannot pass unseen.
    connect(&ResolverModule::instance(), &ResolverModule::finished, this,
            &LoadedResolver::moduleFinished);
}

LoadedResolver::~LoadedResolver() {
    // The player goes before the program ends: a module still loading (a window closed the
    // moment it was first used) is let finish first.
    ResolverModule::instance().waitForLoader();
}

void LoadedResolver::prepare() {
    ResolverModule::instance().load();
}

void LoadedResolver::resolve(const QString& address) {
    m_waiting.reset();
    if (!m_backend) {
        ResolverModule& module = ResolverModule::instance();
        module.load();
        // Loading may end between load() and this check: the backend is then made below, and the
        // queued finished() finds nothing waiting.
        if (module.state() == ResolverModule::State::Loading) {
            m_waiting = address;
            return;
        }
        if (!makeBackend()) {
            emit failed(Failure{FailureKind::EngineStopped, 0});
            return;
        }
    }
    m_backend->resolve(address);
}

void LoadedResolver::cancel() {
    m_waiting.reset();
    if (m_backend)
        m_backend->cancel();
}

bool LoadedResolver::makeBackend() {
    const ResolverModule& module = ResolverModule::instance();
    if (module.state() == ResolverModule::State::Loaded) {
        ResolverEvents events;
        events.resolved = [this](const QList<PlaybackEntry>& entries, bool cut) {
            emit resolved(entries, cut);
        };
        events.failed = [this](const Failure& failure) { emit failed(failure); };
        m_backend.reset(module.create(std::move(events)));
    }
    // With no backend, later addresses come here again and fail too, but exchange() returns false
    // only the first time, so the log is told once per LoadedResolver.
    if (!m_backend && !std::exchange(m_told, true)) {
        if (module.state() == ResolverModule::State::Loaded)
            qCWarning(lcResolverModule,
                      "The resolver's module is from another build of the program");
        else
            qCWarning(lcResolverModule).noquote()
                << "The resolver's module could not be loaded:" << module.error();
    }
    return bool(m_backend);
}

void LoadedResolver::moduleFinished() {
    // exchange() moves the address into a temporary that lasts through the call; a reference into
    // m_waiting itself would dangle after the reset() in resolve().
    if (m_waiting)
        resolve(*std::exchange(m_waiting, std::nullopt));
}

} // namespace tuner
