// The order in which the keyboard focus visits the controls: the way a page is read, top to
// bottom and left to right, the whole left half of the window before the right half.
#pragma once

#include "runtime/window_description.h"

#include <vector>

namespace tuner {

// The controls of `window` that take the focus, in reading order.
std::vector<const ControlDescription*> FocusReadingOrder(const WindowDescription& window);

} // namespace tuner
