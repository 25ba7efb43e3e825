/*
 * Gathers pointers to the focusable controls and sorts them by a key taken from their rectangles.
 */
#include "window/reading_order.h"

#include <algorithm>
#include <tuple>

namespace tuner {

namespace {

// The window's two halves meet at the vertical separator strip.
constexpr int kRightHalfStartsAt = 384;

auto readingKey(const ControlDescription* control) {
    // False sorts before true: left 383, top 500 comes before left 384, top 0.
    return std::tuple(control->rect.left >= kRightHalfStartsAt, control->rect.top,
                      control->rect.left);
}

} // namespace

std::vector<const ControlDescription*> FocusReadingOrder(const WindowDescription& window) {
    std::vector<const ControlDescription*> order;
    // By reference, since the returned pointers must point at the elements of window.controls and
    // are valid only while those live.
    for (const ControlDescription& control : window.controls)
        if (control.takesFocus)
            order.push_back(&control);
    // Stable, so controls with the same left and top keep their described order.
    std::ranges::stable_sort(order, {}, readingKey);
    return order;
}

} // namespace tuner
