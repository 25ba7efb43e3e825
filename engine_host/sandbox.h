// The engine host shuts itself in before it loads the media engine or reads a byte from the
// network: no new privileges, a seccomp filter that refuses starting programs, tracing other
// processes, and binding, listening or accepting on sockets, and a Landlock rule set that lets
// it read what the engine needs and write nothing. What the kernel does not offer is left out,
// said once on stderr, and never stops the host from playing.
#pragma once

#include <QString>
#include <QStringList>

namespace tuner {

struct SandboxReport {
    bool noNewPrivileges = false;
    bool seccomp = false;
    int landlockAbi = 0;    // the kernel's Landlock ABI; 0 when it has none
    QStringList notApplied; // what the kernel could not give, in a few words each
};

// Applies everything this kernel offers to the calling process. Must run before the process
// starts any thread: Landlock binds only the thread that applies it and those it starts later.
SandboxReport ApplySandbox();

} // namespace tuner
