// Where a station button's address goes: the window, the control and the property the tuning
// action writes. The window's description is checked against these when it compiles
// (window/main_window.h), and the runtime says loudly if it ever finds nothing there.
#pragma once

#include <string_view>

namespace tuner {

inline constexpr std::string_view kTuneWindow = "MainWindow";
inline constexpr std::string_view kTuneControl = "播放器1";
// The player's own property (MediaPlayerWidget's Q_PROPERTY).
inline constexpr std::string_view kTuneProperty = "URL";

} // namespace tuner
