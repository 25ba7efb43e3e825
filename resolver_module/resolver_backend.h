// What the program and the resolver's module agree on. The resolver (resolver/) fetches
// playlists with Qt Network, which links a proxy library and, on Debian 13, dozens more with
// it: loaded at start-up, they were a large part of the window's start-up time and of its idle
// memory (bench/README.md, "Figures behind the code's choices"). So the resolver lives in a
// module of its own, loaded on a thread when the window is first used, and the program holds
// it through this interface: plain C++ across the boundary, no Qt signals, so that neither
// side's meta-objects need be the other's.
#pragma once

#include "playback/failure.h"
#include "playback/playback_entry.h"

#include <QList>
#include <QString>
#include <functional>

namespace tuner {

// What a resolution tells, on the thread that started it, as the resolver's signals do
// (resolver/stream_resolver.h).
struct ResolverEvents {
    std::function<void(const QList<PlaybackEntry>& entries, bool cut)> resolved;
    std::function<void(const Failure& failure)> failed;
};

class ResolverBackend {
public:
    virtual ~ResolverBackend() = default;
    virtual void resolve(const QString& address) = 0;
    virtual void cancel() = 0;
};

// The module's one exported function. It returns nothing when `version` is not the one it was
// built with: a module left from another build of the program is not used.
inline constexpr int kResolverBackendVersion = 1;
using CreateResolverBackend = ResolverBackend* (*)(int version, ResolverEvents events);
inline constexpr char kCreateResolverBackendSymbol[] = "tuner_create_resolver_backend";

} // namespace tuner
