// Turns a WindowDescription into live Qt widgets: the top-level window and one widget per
// control, stacked in the description's order, with their bindings attached.
#pragma once

#include "runtime/window_description.h"

#include <QWidget>

namespace tuner {

// The widgets are named after their descriptions, so a control can be found by its name.
// The window deletes itself when it is closed.
QWidget* BuildWindow(const WindowDescription& description);

// Runs every binding of `bindings` that answers `event`.
void DeliverEvent(std::span<const EventBinding> bindings, EventKind event);

// Application-wide look shared by all windows: style and the embedded caption font.
void ApplyApplicationLook();

} // namespace tuner
