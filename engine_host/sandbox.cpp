#include "engine_host/sandbox.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Newer Landlock rights than the oldest kernel headers we build with (Debian 12's) know.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace tuner {

namespace {

// The rule set's header as the newest kernels read it; older ones are given a shorter prefix.
struct RulesetAttributes {
    quint64 handledAccessFs = 0;
    quint64 handledAccessNet = 0;
    quint64 scoped = 0;
};

constexpr quint64 kFileRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_EXECUTE;
constexpr quint64 kTreeRead = kFileRead | LANDLOCK_ACCESS_FS_READ_DIR;

// Every file-system right a Landlock ABI knows: all are handled, and only reading is ever
// granted.
quint64 HandledFileRights(int abi) {
    quint64 rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1; // ABI 1: bits 0..12
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5)
        rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

// What the engine reads once shut in: its libraries and the system's configuration (name
// lookup, certificates, the audio client's settings), the kernel's facts about the machine,
// and the sound server's sockets and settings in the user's run folder and home.
QStringList ReadablePlaces() {
    QStringList places{"/usr",  "/lib", "/lib64", "/lib32", "/etc",
                       "/proc", "/sys", "/dev",   "/run",   "/var/lib/dbus/machine-id"};
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        places << QString::fromLocal8Bit(runtime);
    const QString home = QDir::homePath();
    const QString config = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")
                               ? home + QStringLiteral("/.config")
                               : qEnvironmentVariable("XDG_CONFIG_HOME");
    places << config + "/pulse" << config + "/pipewire" << home + "/.pulse-cookie"
           << home + "/.asoundrc";
    // The audio client's settings where the user's environment puts them instead.
    for (const char* variable : {"PULSE_COOKIE", "PULSE_CLIENTCONFIG", "ALSA_CONFIG_PATH"})
        if (!qEnvironmentVariableIsEmpty(variable))
            places << qEnvironmentVariable(variable);
    return places;
}

int LandlockAbi() {
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : int(abi);
}

// Returns false (and says why in `report`) when no rule set could be put in force.
bool ApplyLandlock(SandboxReport& report) {
    int abi = LandlockAbi();
#ifdef TUNER_SANDBOX_PROBE
    // Test builds can pretend to run on an older kernel, to show what the host does there.
    if (qEnvironmentVariableIsSet("TUNER_LANDLOCK_ABI"))
        abi = std::min(abi, qEnvironmentVariableIntValue("TUNER_LANDLOCK_ABI"));
#endif
    report.landlockAbi = abi;
    if (abi <= 0) {
        report.notApplied << QStringLiteral("Landlock (the kernel has none)");
        return false;
    }
    RulesetAttributes attributes;
    attributes.handledAccessFs = HandledFileRights(abi);
    std::size_t size = sizeof(quint64);
    if (abi >= 4) {
        // No rule grants binding a TCP port: every bind is refused.
        attributes.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP;
        size = 2 * sizeof(quint64);
    } else {
        report.notApplied << QStringLiteral("Landlock's TCP rules (ABI 4)");
    }
    if (abi >= 6) {
        // Nor can it signal a process outside, or reach an abstract socket (the display's,
        // the session bus's) outside.
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        size = sizeof attributes;
    } else {
        report.notApplied << QStringLiteral(
            "Landlock's scopes for signals and abstract sockets (ABI 6)");
    }
    if (abi < 3)
        report.notApplied << QStringLiteral("Landlock's truncate right (ABI 3)");
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0) {
        report.notApplied
            << QStringLiteral("Landlock (no rule set: %1)").arg(qt_error_string(errno));
        return false;
    }
    for (const QString& place : ReadablePlaces()) {
        const int fd = ::open(QFile::encodeName(place).constData(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue; // not on this machine: nothing to read there
        struct stat info {};
        const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
        landlock_path_beneath_attr rule{};
        rule.allowed_access = folder ? kTreeRead : LANDLOCK_ACCESS_FS_READ_FILE;
        rule.parent_fd = fd;
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        ::close(fd);
    }
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    if (!restricted)
        report.notApplied << QStringLiteral("Landlock (%1)").arg(qt_error_string(errno));
    ::close(ruleset);
    return restricted;
}

// The system calls refused: starting programs, looking into or tracing other processes,
// taking a port or accepting a connection, and everything that changes the system or the
// process's view of it. A refused call fails with EPERM instead of killing the host, so that
// whatever asks for one by accident goes on without it.
constexpr int kRefusedCalls[] = {
    SCMP_SYS(execve),
    SCMP_SYS(execveat),
    SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev),
    SCMP_SYS(bind),
    SCMP_SYS(listen),
    SCMP_SYS(accept),
    SCMP_SYS(accept4),
    SCMP_SYS(mount),
    SCMP_SYS(umount2),
    SCMP_SYS(pivot_root),
    SCMP_SYS(chroot),
    SCMP_SYS(unshare),
    SCMP_SYS(setns),
    SCMP_SYS(kexec_load),
    SCMP_SYS(kexec_file_load),
    SCMP_SYS(init_module),
    SCMP_SYS(finit_module),
    SCMP_SYS(delete_module),
    SCMP_SYS(bpf),
    SCMP_SYS(perf_event_open),
    SCMP_SYS(userfaultfd),
    SCMP_SYS(keyctl),
    SCMP_SYS(add_key),
    SCMP_SYS(request_key),
    SCMP_SYS(iopl),
    SCMP_SYS(ioperm),
    SCMP_SYS(swapon),
    SCMP_SYS(swapoff),
    SCMP_SYS(reboot),
    SCMP_SYS(open_by_handle_at),
    SCMP_SYS(name_to_handle_at),
    SCMP_SYS(acct),
    SCMP_SYS(syslog),
    SCMP_SYS(pidfd_getfd),
    SCMP_SYS(fanotify_init),
    SCMP_SYS(settimeofday),
    SCMP_SYS(clock_settime),
};

// The socket families the engine needs: the sound server's (AF_UNIX), the stations' (IPv4 and
// IPv6), and the routing netlink the name lookup asks which of those the machine has.
bool FamilyAllowed(int family) {
    return family == AF_UNIX || family == AF_INET || family == AF_INET6 || family == AF_NETLINK;
}

bool ApplySeccomp(SandboxReport& report) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) {
        report.notApplied << QStringLiteral("seccomp (no filter)");
        return false;
    }
    bool ok = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    for (const int call : kRefusedCalls)
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
    // clone3 takes its flags in a structure a filter cannot read: the C library falls back
    // to clone, whose flags it can (no new namespaces).
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // Nor may it make new namespaces with clone (a rule per flag: any one of them refuses).
    for (const scmp_datum_t flag : {CLONE_NEWUSER, CLONE_NEWNS, CLONE_NEWNET, CLONE_NEWPID,
                                    CLONE_NEWIPC, CLONE_NEWUTS, CLONE_NEWCGROUP})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                                    SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
    constexpr int kFamilies = 64;
    for (int family = 0; family < kFamilies && ok; ++family)
        if (!FamilyAllowed(family))
            ok = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                                  SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(family))) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                                SCMP_A0(SCMP_CMP_GE, scmp_datum_t(kFamilies))) == 0;
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    if (!ok)
        report.notApplied << QStringLiteral("seccomp (the filter was refused)");
    return ok;
}

} // namespace

SandboxReport ApplySandbox() {
    SandboxReport report;
    // Nothing it starts (nothing, if the filter holds) may gain privileges, and no process of
    // the same user may trace it or read its memory; it leaves no core file.
    report.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    if (!report.noNewPrivileges)
        report.notApplied << QStringLiteral("no_new_privs");
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ApplyLandlock(report);
    report.seccomp = report.noNewPrivileges && ApplySeccomp(report);
    return report;
}

} // namespace tuner
