// The engine host: the program the player starts to play its stations in. It shuts itself in
// (sandbox.h) before anything else, then loads the media engine and serves the window over the
// socket it inherited. Whatever a station's bytes do to the engine stays in here.
#include "engine/connect_policy.h"
#include "engine_host/connect_guard.h"
#include "engine_host/host_session.h"
#include "engine_host/sandbox.h"
#include "host_link/messages.h"

#include <QCoreApplication>
#include <QPointer>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QPointer<tuner::HostSession> g_session;
// Where the engines may connect; asked from their threads until the host's last moment.
tuner::ConnectPolicy g_connections;

// The host's own log lines go to the window's log, where they are shown as untrusted text.
void ForwardLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (g_session)
        g_session->log(message);
}

bool HasSocket() {
    int type = 0;
    socklen_t size = sizeof type;
    return ::getsockopt(tuner::host_link::kHostSocketFd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
           type == SOCK_SEQPACKET;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!HasSocket()) {
        std::fprintf(stderr, "tavrello-engine-host: started by the tuner's player only\n");
        return 2;
    }
    // The host ends with the window that started it, however the window ends.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 0;

    // One pool for the C library's allocations: the engines' threads come and go with every
    // station, and each new one used to take a pool of its own, which kept what its streams'
    // buffers had held after they were freed (bench/README.md, "Memory over clicks"). A
    // process of its own can have one pool; the window's threads are not slowed by it.
    mallopt(M_ARENA_MAX, 1);
    tuner::GuardConnections(&g_connections);
    // First of all, before any thread is started: Landlock binds only the threads to come.
    const tuner::SandboxReport sandbox = tuner::ApplySandbox();
    if (!sandbox.notApplied.isEmpty())
        std::fprintf(stderr,
                     "tavrello-engine-host: the kernel does not offer %s; playing without\n",
                     qPrintable(sandbox.notApplied.join(QStringLiteral(", "))));

    QCoreApplication app(argc, argv);
    // The media engine parses numbers with the C conventions and refuses any other LC_NUMERIC.
    std::setlocale(LC_NUMERIC, "C");
    auto* session = new tuner::HostSession(tuner::host_link::kHostSocketFd, g_connections);
    g_session = session;
    qInstallMessageHandler(&ForwardLog);
    QObject::connect(session, &tuner::HostSession::windowGone, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    app.exec();
    // The engines end (and their sound with them) before the host does; nothing else is left
    // worth tearing down.
    delete session;
    std::fflush(nullptr);
    std::_Exit(0);
}
