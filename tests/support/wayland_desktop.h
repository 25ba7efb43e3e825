// Whether a widget test runs on a Wayland compositor rather than an X server: there a client
// neither places its window nor reads the screen, and the compositor decides both.
#pragma once

#include <QGuiApplication>

namespace tuner::testing {

inline bool OnWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace tuner::testing
