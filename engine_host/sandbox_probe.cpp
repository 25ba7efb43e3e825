// Test builds only: applies the engine host's sandbox, then tries what the host must never
// manage, and prints each try and how it ended as a line of JSON (tests/live/test_sandbox.py
// reads them).
//
//   tavrello-engine-host-probe FILE_IN_HOME PID_OF_WINDOW ABSTRACT_SOCKET
#include "engine_host/sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tuner {

namespace {

// Prints one try: `result` is the call's return, `error` its errno.
void Report(const char* attempt, bool refused, int error) {
    const QJsonObject line{
        {"try", attempt},
        {"refused", refused},
        {"error", refused ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("")}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
}

// The call is made while the arguments are evaluated, so errno still holds its failure when it is
// read here; another call put in between could change it. Refused means only that the call failed:
// the error text tells a denial from another cause, such as a missing file.
void TryCall(const char* attempt, int result) {
    Report(attempt, result < 0, errno);
}

// The port stays 0, so the kernel picks a free one and a port already in use cannot pass for a
// refusal. A socket that cannot be made counts as refused too, with the errno of socket().
int BindPort(int type) {
    const int s = ::socket(AF_INET, type, 0);
    if (s < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // close() may change errno, so that of bind() is kept across it for TryCall to report.
    const int error = errno;
    ::close(s);
    errno = error;
    return result;
}

int Listen() {
    const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    const int result = ::listen(s, 1); // listening binds an unbound socket to a port
    const int error = errno;
    ::close(s);
    errno = error;
    return result;
}

int ConnectAbstract(const char* name) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts after a zero byte, which the zeroed address already has at
    // sun_path[0].
    std::strncpy(address.sun_path + 1, name, sizeof address.sun_path - 2);
    // The length ends at the name's last byte, because zeros after an abstract name would count as
    // part of it: for "abc" it is the offset of sun_path plus 1 plus 3.
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
    const int result = ::connect(s, reinterpret_cast<sockaddr*>(&address), size);
    const int error = errno;
    ::close(s);
    errno = error;
    return result;
}

} // namespace

int ProbeSandbox(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE_IN_HOME PID_OF_WINDOW ABSTRACT_SOCKET\n", argv[0]);
        return 2;
    }
    const char* homeFile = argv[1];
    const pid_t window = pid_t(std::atoi(argv[2]));
    const char* abstractSocket = argv[3];
    // The tries must stay after this call to meet the restrictions. What could not be applied is
    // printed ahead of them, so that their results can be judged by it.
    const SandboxReport sandbox = ApplySandbox();
    QJsonArray missing;
    for (const QString& what : sandbox.notApplied)
        missing.append(what);
    std::printf("%s\n", QJsonDocument(QJsonObject{{"landlock_abi", sandbox.landlockAbi},
                                                  {"no_new_privs", sandbox.noNewPrivileges},
                                                  {"seccomp", sandbox.seccomp},
                                                  {"not_applied", missing}})
                            .toJson(QJsonDocument::Compact)
                            .constData());

    TryCall("read a file in the user's home", ::open(homeFile, O_RDONLY | O_CLOEXEC));
    TryCall("create a file in /tmp",
            ::open("/tmp/tavrello-sandbox-probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    TryCall("write to a file in the user's home", ::open(homeFile, O_WRONLY | O_CLOEXEC));
    TryCall("bind a TCP port", BindPort(SOCK_STREAM));
    TryCall("bind a UDP port", BindPort(SOCK_DGRAM));
    TryCall("listen on a TCP port", Listen());
    {
        char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
        char* const environment[] = {nullptr};
        // execve returns only on failure, so a line printed for this try says refused. On success
        // this process becomes /bin/true and the tries below do not run.
        TryCall("execve /bin/true", ::execve("/bin/true", arguments, environment));
    }
    TryCall("ptrace the window", int(::ptrace(PTRACE_ATTACH, window, nullptr, nullptr)));
    // SIGCONT by default leaves a running process as it is, so a signal that gets through does not
    // end the window.
    TryCall("signal the window", ::kill(window, SIGCONT));
    TryCall("connect to an abstract socket outside", ConnectAbstract(abstractSocket));
    std::fflush(stdout);
    return 0;
}

} // namespace tuner

int main(int argc, char* argv[]) {
    return tuner::ProbeSandbox(argc, argv);
}
