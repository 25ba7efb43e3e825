// The window's title bar on Wayland. Qt before 6.5, at a window's first show, asks whether it
// could draw a title bar itself before it asks whether the compositor draws one, and to answer,
// starts OpenGL's client side: Mesa, and on a machine without a GPU driver LLVM as well, some
// 50 MiB and most of a Wayland start-up (bench/README.md). Where the compositor offers to draw
// title bars (xdg-decoration: sway, KWin, wlroots' others), Qt lets it, and that work is for
// nothing; where it does not (GNOME), Qt draws its own and needs it.
#pragma once

namespace tuner {

// Before the application object exists: on Qt before 6.5 and a Wayland compositor that offers
// to draw title bars, tells Qt to leave them to the compositor.
void LeaveTitleBarToCompositor();

// Once the window has shown: puts the environment back, so that the programs the tuner starts
// (the browser) draw their title bars as they would have.
void SettleTitleBar();

} // namespace tuner
