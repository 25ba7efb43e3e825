// Where the hosts one resolution meets lead, and whether a ref or a redirect from one host may
// lead to another. A name counts by what it resolves to, looked up once per resolution and
// asynchronously (Qt looks names up on threads of its own), never on the caller's time.
#pragma once

#include "resolver/address_scope.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace tuner {

struct HopVerdict {
    enum class Kind {
        Allowed,
        Refused,  // leads somewhere more private than where it came from
        NotFound, // the host does not resolve: where it leads cannot be told
    };
    Kind kind = Kind::Refused;
    AddressScope to = AddressScope::Local;    // Refused: where the ref leads
    AddressScope from = AddressScope::Public; // Refused: where it came from
};

class HostScopes {
public:
    HostScopes() = default;
    ~HostScopes(); // abandons the look-ups in flight
    HostScopes(const HostScopes&) = delete;
    HostScopes& operator=(const HostScopes&) = delete;

    using Then = std::function<void(const HopVerdict&)>;

    // Whether an address on host `to`, named by what the server on host `from` sent, may be
    // followed. When what it takes is known at once (hosts written as addresses, or looked up
    // before), it is returned. Otherwise empty, and `then` is called with it from the event
    // loop once the names are looked up, unless `context` is gone by then.
    std::optional<HopVerdict> check(const QString& from, const QString& to, QObject* context,
                                    Then then);

private:
    // Where one host leads; empty span: it does not resolve. A ref counts by its most private
    // address (the engine may connect to any of them); the server it came from by its least
    // private one, since which of them the fetch reached is not known.
    using Reach = std::optional<ScopeSpan>;
    std::optional<Reach> known(const QString& host) const;
    std::optional<HopVerdict> decide(const QString& from, const QString& to) const;
    void lookUp(const QString& host, QObject* context, std::function<void()> then);

    QHash<QString, Reach> m_looked; // by host name, as Qt writes it (lower case)
    QList<int> m_lookups;           // ids of the look-ups started
};

} // namespace tuner
