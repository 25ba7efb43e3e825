// The resolver's module (resolver_module/resolver_backend.h): the resolver behind the plain
// interface the program holds it by. Built only into the module.
#include "resolver/environment_proxy.h"
#include "resolver/stream_resolver.h"
#include "resolver_module/resolver_backend.h"

#include <QNetworkProxyFactory>
#include <utility>

namespace tuner {

namespace {

class StreamResolverBackend : public ResolverBackend {
public:
    explicit StreamResolverBackend(ResolverEvents events) {
        QObject::connect(&m_resolver, &StreamResolver::resolved, &m_resolver,
                         std::move(events.resolved));
        QObject::connect(&m_resolver, &StreamResolver::failed, &m_resolver,
                         std::move(events.failed));
    }

    void resolve(const QString& address) override { m_resolver.resolve(address); }
    void cancel() override { m_resolver.cancel(); }

private:
    StreamResolver m_resolver;
};

} // namespace

} // namespace tuner

extern "C" tuner::ResolverBackend* tuner_create_resolver_backend(int version,
                                                                 tuner::ResolverEvents events) {
    if (version != tuner::kResolverBackendVersion)
        return nullptr;
    // The playlists follow the same proxy as the engine's streams: the one the environment
    // names (environment_proxy.h). Qt owns the factory from here on.
    static const bool proxyInstalled = [] {
        QNetworkProxyFactory::setApplicationProxyFactory(
            tuner::EnvironmentProxy::FromEnvironment());
        return true;
    }();
    static_cast<void>(proxyInstalled);
    return new tuner::StreamResolverBackend(std::move(events));
}
