/*
 * Decides whether a socket connection may be opened, by address and port. Public addresses pass;
 * others pass only if one of the latest streams handed over named that address itself.
 * handedOver() must therefore run before the connection it is meant to permit. A mutex guards the
 * list of streams, so the calls may come from different threads.
 */
#include "engine/connect_policy.h"

#include "resolver/address_scope.h"

#include <algorithm>
#include <netinet/in.h>
#include <optional>

namespace tuner {

namespace {

// The playing stream and the one opening to replace it.
constexpr qsizetype kStreamsCounted = 2;

// The ports a scheme's streams are reached at when the URL names none: MMS is tried over HTTP
// and over TCP, RTSP on its own port.
QList<quint16> DefaultPorts(const QString& scheme) {
    // The comparison is case-sensitive, so the caller lowers the scheme first. An unknown scheme
    // gives no ports and so permits nothing.
    if (scheme == u"http" || scheme == u"mmsh")
        return {80};
    if (scheme == u"https")
        return {443};
    if (scheme == u"mms")
        return {80, 1755, 554};
    if (scheme == u"mmst")
        return {1755};
    if (scheme == u"rtsp")
        return {554};
    return {};
}

// The address and port, an IPv4 address written as IPv6 (::ffff:a.b.c.d) as that IPv4 address.
std::optional<std::pair<QHostAddress, quint16>> InternetEndpoint(const sockaddr* address,
                                                                 socklen_t length) {
    // The length is checked before the cast, so no field is read beyond what the caller passed.
    // Ports arrive in network byte order.
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in)))
        return std::pair{QHostAddress(address),
                         ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port)};
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6)))
        return std::pair{QHostAddress(address),
                         ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port)};
    return std::nullopt;
}

} // namespace

void ConnectPolicy::handedOver(const QUrl& url) {
    const QString host = url.host();
    // Stays empty for a host name other than localhost. Nothing is looked up, so such a name
    // permits no address that is not public.
    QList<QHostAddress> named;
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        named = {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    else if (QHostAddress literal; literal.setAddress(host))
        named = {literal};
    const QList<quint16> ports =
        url.port() > 0 ? QList<quint16>{quint16(url.port())} : DefaultPorts(url.scheme().toLower());
    QList<Endpoint> endpoints;
    for (const QHostAddress& address : std::as_const(named))
        if (ScopeOf(address) != AddressScope::Public)
            for (const quint16 port : ports)
                endpoints.append({address, port});
    const std::lock_guard lock(m_mutex);
    // Added even when empty, so a public stream also pushes out an older one: after A, B and C,
    // only B and C still count.
    m_streams.append(endpoints);
    if (m_streams.size() > kStreamsCounted)
        m_streams.removeFirst();
}

void ConnectPolicy::forgetStreams() {
    const std::lock_guard lock(m_mutex);
    m_streams.clear();
}

bool ConnectPolicy::allows(const sockaddr* address, socklen_t length) const {
    // No address, or a family other than IPv4 and IPv6 such as a local socket, is outside this
    // policy and passes. An internet address too short for its family is refused below.
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        return true;
    const auto target = InternetEndpoint(address, length);
    if (!target)
        return false;
    const auto& [targetAddress, targetPort] = *target;
    if (ScopeOf(targetAddress) == AddressScope::Public)
        return true;
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_streams.cbegin(), m_streams.cend(), [&](const QList<Endpoint>& stream) {
        return std::any_of(stream.cbegin(), stream.cend(), [&](const Endpoint& endpoint) {
            return endpoint.port == targetPort &&
                   endpoint.address.isEqual(targetAddress, QHostAddress::TolerantConversion);
        });
    });
}

} // namespace tuner
