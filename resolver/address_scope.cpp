/*
 * Sorts an address into a scope by testing it against a fixed table of subnets, with public as the
 * answer when no row matches. The table is text, parsed into a shared list on first use. An
 * IPv4-mapped IPv6 address is reduced to its IPv4 form before the lookup. The span over several
 * addresses is a running minimum and maximum, so it depends on the enum's declared order.
 */
#include "resolver/address_scope.h"

#include <QList>
#include <QPair>
#include <algorithm>
#include <array>

namespace tuner {

namespace {

struct ScopedRange {
    const char* subnet;
    AddressScope scope;
};

// Every range that is not public; an address in none of them is. All of 0.0.0.0/8 counts as
// the machine itself: Linux connects 0.0.0.0 to loopback, and the rest cannot be reached.
// IPv6 site-local (fec0::/10) is deprecated, but where it is still routed it means the network
// the listener is on.
// clang-format off
constexpr std::array<ScopedRange, 12> kScopedRanges = {{
    // subnet              scope
    {"0.0.0.0/8",          AddressScope::Local},
    {"127.0.0.0/8",        AddressScope::Local},
    {"169.254.0.0/16",     AddressScope::Local},
    {"10.0.0.0/8",         AddressScope::Private},
    {"172.16.0.0/12",      AddressScope::Private},
    {"192.168.0.0/16",     AddressScope::Private},
    {"100.64.0.0/10",      AddressScope::Private},
    {"::/128",             AddressScope::Local},
    {"::1/128",            AddressScope::Local},
    {"fe80::/10",          AddressScope::Local},
    {"fc00::/7",           AddressScope::Private},
    {"fec0::/10",          AddressScope::Private},
}};
// clang-format on

struct Range {
    QPair<QHostAddress, int> subnet;
    AddressScope scope;
};

const QList<Range>& Ranges() {
    // Initialised once, on the first call, even if several threads arrive together; later calls
    // only read the list.
    static const QList<Range> ranges = [] {
        QList<Range> parsed;
        for (const ScopedRange& range : kScopedRanges) {
            const QPair<QHostAddress, int> subnet =
                QHostAddress::parseSubnet(QString::fromLatin1(range.subnet));
            // A mistyped row parses to a null address, which stops a debug build here.
            Q_ASSERT(!subnet.first.isNull());
            parsed.append({subnet, range.scope});
        }
        return parsed;
    }();
    return ranges;
}

// ::ffff:a.b.c.d reaches a.b.c.d.
QHostAddress Unmapped(const QHostAddress& address) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // The mapped prefix is ten zero bytes, then two of 0xff. ::1 passes this loop but fails the
    // next test, so it stays IPv6.
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0)
            return address;
    if (bytes[10] != 0xff || bytes[11] != 0xff)
        return address;
    // The casts come before the shifts because a byte of 128 or more, shifted by 24 as an int,
    // would not fit.
    return QHostAddress(quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 |
                        quint32(bytes[14]) << 8 | quint32(bytes[15]));
}

} // namespace

AddressScope ScopeOf(const QHostAddress& address) {
    const QHostAddress reached = Unmapped(address);
    for (const Range& range : Ranges())
        if (reached.isInSubnet(range.subnet))
            return range.scope;
    return AddressScope::Public;
}

std::optional<ScopeSpan> SpanOf(const QList<QHostAddress>& addresses) {
    if (addresses.isEmpty())
        return std::nullopt;
    ScopeSpan span{AddressScope::Local, AddressScope::Public};
    for (const QHostAddress& address : addresses) {
        const AddressScope scope = ScopeOf(address);
        span.leastPrivate = std::min(span.leastPrivate, scope);
        span.mostPrivate = std::max(span.mostPrivate, scope);
    }
    return span;
}

QString ScopeName(AddressScope scope) {
    switch (scope) {
    case AddressScope::Public:
        return QStringLiteral("public");
    case AddressScope::Private:
        return QStringLiteral("private");
    case AddressScope::Local:
        break;
    }
    return QStringLiteral("local");
}

bool IsReservedInvalidHost(QStringView host) {
    // The dot in the suffix keeps a name such as "notinvalid" from matching.
    return host.compare(u"invalid", Qt::CaseInsensitive) == 0 ||
           host.endsWith(u".invalid", Qt::CaseInsensitive);
}

} // namespace tuner
