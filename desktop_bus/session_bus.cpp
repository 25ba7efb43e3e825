#include "desktop_bus/session_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <sys/stat.h>
#include <unistd.h>

namespace tuner {

namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// An address of a transport libdbus does not know: connecting fails at once, and no launch.
constexpr const char* kNoBus = "disabled:";

bool g_heldOff = false;

// Programs that build the player without the Qt runtime (the tests) settle as their
// application object starts; the tuner itself settles after its application is made.
void settleUnlessHeldOff() {
    if (!g_heldOff)
        SettleSessionBus();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(settleUnlessHeldOff)

bool SessionBusAdvertised() {
    // The address in the environment (set at all, even empty), else the user's bus socket in
    // XDG_RUNTIME_DIR (not a link, this user's, a socket). Failing both libdbus takes
    // "autolaunch:".
    if (qEnvironmentVariableIsSet(kAddressVariable))
        return true;
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    struct stat bus {};
    return !runtimeDir.isEmpty() && lstat((runtimeDir + "/bus").constData(), &bus) == 0 &&
           bus.st_uid == getuid() && S_ISSOCK(bus.st_mode);
}

void HoldOffSessionBusLaunch() {
    if (g_heldOff || SessionBusAdvertised())
        return;
    qputenv(kAddressVariable, kNoBus);
    g_heldOff = true;
}

void SettleSessionBus() {
    if (!g_heldOff && SessionBusAdvertised())
        return;
    qputenv(kAddressVariable, kNoBus);
    // Qt keeps the connection it makes here, failed, for everyone who asks later; libdbus
    // keeps the address it read.
    QDBusConnection::sessionBus();
    qunsetenv(kAddressVariable);
    g_heldOff = false;
}

} // namespace tuner
