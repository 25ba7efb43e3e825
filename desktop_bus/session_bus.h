// The desktop's session bus, where there may be none: libdbus, asked for it with no address to
// go by, launches a bus of its own through the X server (dbus-launch): seconds of start-up and
// a daemon left behind. Nothing in the tuner may make it do that.
#pragma once

namespace tuner {

// Whether libdbus finds a session bus without launching one, looking where it looks.
bool SessionBusAdvertised();

// Before the application object exists: with no bus advertised, points libdbus at an address
// no transport takes, so that nothing Qt starts while the application is made (its platform
// theme, its accessibility bridge) can launch a bus.
void HoldOffSessionBusLaunch();

// Once the application object exists: with no bus advertised (or held off), makes Qt's one
// session-bus connection fail for good, which every later caller is given, and puts the
// environment back, so that the programs the tuner starts (the browser) look for a bus as
// they would have. Programs that make their application object themselves get this as it
// starts.
void SettleSessionBus();

} // namespace tuner
