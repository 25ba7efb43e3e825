// How private a place an address leads to: the open internet, the listener's own network, or
// the listener's own machine. A ref that came from the network may lead no further in than the
// server that sent it, so that a playlist cannot point the player at the machine or the network
// it plays on.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace tuner {

// In order: each is more private than the one before it.
enum class AddressScope {
    Public,
    Private, // the listener's own network: RFC 1918, carrier-grade NAT, IPv6 unique local
    Local,   // the listener's own machine: loopback, link-local, the unspecified address
};

// Which scope `address` lies in; an IPv4 address written as IPv6 (::ffff:a.b.c.d) counts as
// the IPv4 address it stands for.
AddressScope ScopeOf(const QHostAddress& address);

// The scopes the addresses a name resolves to lie in, from the least private to the most.
struct ScopeSpan {
    AddressScope leastPrivate;
    AddressScope mostPrivate;
    bool operator==(const ScopeSpan&) const = default;
};
// Empty when there are no addresses.
std::optional<ScopeSpan> SpanOf(const QList<QHostAddress>& addresses);

// "public", "private" or "local", for the log.
QString ScopeName(AddressScope scope);

// RFC 6761: names under .invalid never resolve, and resolvers answer so without asking any
// name server.
bool IsReservedInvalidHost(QStringView host);

} // namespace tuner
