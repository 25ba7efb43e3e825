#include "resolver/host_scopes.h"

#include <QHostAddress>
#include <QHostInfo>
#include <utility>

namespace tuner {

HostScopes::~HostScopes() {
    for (int id : std::as_const(m_lookups))
        QHostInfo::abortHostLookup(id);
}

std::optional<HopVerdict> HostScopes::check(const QString& from, const QString& to,
                                            QObject* context, Then then) {
    if (std::optional<HopVerdict> verdict = decide(from, to))
        return verdict;
    const QString missing = known(to) ? from : to;
    lookUp(missing, context, [this, from, to, context, then] {
        if (std::optional<HopVerdict> verdict = check(from, to, context, then))
            then(*verdict);
    });
    return std::nullopt;
}

std::optional<HostScopes::Reach> HostScopes::known(const QString& host) const {
    QHostAddress address;
    if (address.setAddress(host))
        return SpanOf({address});
    if (host.isEmpty() || IsReservedInvalidHost(host))
        return Reach{};
    const auto looked = m_looked.constFind(host.toLower());
    if (looked == m_looked.cend())
        return std::nullopt;
    return *looked;
}

// Empty while a host it needs is still to be looked up. The server's own machine may name
// anything; a ref that leads to the open internet needs no look-up of where it came from.
std::optional<HopVerdict> HostScopes::decide(const QString& from, const QString& to) const {
    const std::optional<Reach> origin = known(from);
    if (origin && *origin && (*origin)->leastPrivate == AddressScope::Local)
        return HopVerdict{HopVerdict::Kind::Allowed};
    const std::optional<Reach> target = known(to);
    if (!target)
        return std::nullopt;
    if (!*target)
        return HopVerdict{HopVerdict::Kind::NotFound};
    const AddressScope targetScope = (*target)->mostPrivate;
    if (targetScope == AddressScope::Public)
        return HopVerdict{HopVerdict::Kind::Allowed};
    if (!origin)
        return std::nullopt;
    // A server whose name no longer resolves is given no more than the open internet.
    const AddressScope originScope = *origin ? (*origin)->leastPrivate : AddressScope::Public;
    if (targetScope <= originScope)
        return HopVerdict{HopVerdict::Kind::Allowed};
    return HopVerdict{HopVerdict::Kind::Refused, targetScope, originScope};
}

void HostScopes::lookUp(const QString& host, QObject* context, std::function<void()> then) {
    m_lookups.append(QHostInfo::lookupHost(
        host, context, [this, host, then = std::move(then)](const QHostInfo& info) {
            m_looked.insert(host.toLower(), info.error() == QHostInfo::NoError
                                                ? SpanOf(info.addresses())
                                                : std::nullopt);
            then();
        }));
}

} // namespace tuner
