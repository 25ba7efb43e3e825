#include "engine_host/connect_guard.h"

#include "engine/connect_policy.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);

std::atomic<const tuner::ConnectPolicy*> g_policy{nullptr};

ConnectFunction SystemConnect() {
    static const auto systemConnect =
        reinterpret_cast<ConnectFunction>(::dlsym(RTLD_NEXT, "connect"));
    return systemConnect;
}

} // namespace

namespace tuner {

void GuardConnections(const ConnectPolicy* policy) {
    SystemConnect(); // found now, before the sandbox and the engines' threads
    g_policy = policy;
}

} // namespace tuner

// Refused as a server that refuses would be: the engine reports it as it reports any other.
// Nothing is logged here: the engines' threads call this, and the host's log is its own
// thread's.
extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr* address,
                                                              socklen_t length) {
    const tuner::ConnectPolicy* policy = g_policy;
    if (policy != nullptr && !policy->allows(address, length)) {
        errno = ECONNREFUSED;
        return -1;
    }
    const ConnectFunction systemConnect = SystemConnect();
    if (systemConnect == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return systemConnect(fd, address, length);
}
