#include "engine/connect_policy.h"

#include "playback/address_scope.h"

#include <algorithm>
#include <netinet/in.h>

namespace tuner {

namespace {

// The address as the scopes know it, IPv4 written as IPv6 counted as IPv4.
std::optional<QHostAddress> InternetAddress(const sockaddr* address, socklen_t length) {
    if (address == nullptr)
        return std::nullopt;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in)))
        return QHostAddress(address);
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6)))
        return QHostAddress(address);
    return std::nullopt;
}

bool IsInternetFamily(const sockaddr* address) {
    return address != nullptr && (address->sa_family == AF_INET || address->sa_family == AF_INET6);
}

bool SameAddress(const QHostAddress& a, const QHostAddress& b) {
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

} // namespace

void ConnectPolicy::allowAddressOf(const QUrl& url) {
    const QString host = url.host();
    QList<QHostAddress> named;
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        named = {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    else if (QHostAddress literal; literal.setAddress(host))
        named = {literal};
    const std::lock_guard lock(m_mutex);
    for (const QHostAddress& address : std::as_const(named))
        if (ScopeOf(address) != AddressScope::Public && !m_handedOver.contains(address))
            m_handedOver.append(address);
}

bool ConnectPolicy::allows(const sockaddr* address, socklen_t length) const {
    if (!IsInternetFamily(address))
        return true;
    const std::optional<QHostAddress> target = InternetAddress(address, length);
    if (!target)
        return false;
    if (ScopeOf(*target) == AddressScope::Public)
        return true;
    const std::lock_guard lock(m_mutex);
    return std::any_of(
        m_handedOver.cbegin(), m_handedOver.cend(),
        [&target](const QHostAddress& allowed) { return SameAddress(allowed, *target); });
}

} // namespace tuner
