// The window as data: the types that describe MainWindow and its controls. The runtime
// builds the widgets from a WindowDescription; the program's own routines never read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tuner {

enum class ControlKind { Window, Button, PictureBox, MediaPlayer };

enum class EventKind { Clicked, LeftButtonDown };

// Standard system cursor identifiers; None means "the control's ordinary cursor".
enum class CursorId : std::int32_t { None = 0, Hand = 32649 /* IDC_HAND */ };

using Action = void (*)(int entry);

struct EventBinding {
    EventKind event;
    Action action;
    int entry; // number of the AddressTable entry the action uses, 1..23
};

struct Rect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
};

// A colour as the window's description holds it: 0x00BBGGRR (red in the low byte, blue in the
// third), or CLR_DEFAULT for the background colour of the window the control stands in.
using ColorRef = std::uint32_t;
inline constexpr ColorRef CLR_DEFAULT = 0xFF000000;
inline constexpr ColorRef kPureRed = 0x000000FF;

using CaptionLookup = std::string_view (*)(std::string_view address);

struct ControlDescription {
    ControlKind kind;
    std::string_view name;
    Rect rect;
    CursorId cursor = CursorId::None;
    bool visible = true;
    bool takesFocus = false;
    std::span<const EventBinding> bindings = {};
    std::string_view caption = {};    // Button only
    std::string_view picture = {};    // PictureBox only: resource path, empty for none
    bool fitToBox = false;            // PictureBox only
    ColorRef backColor = CLR_DEFAULT; // PictureBox only
    // PictureBox only: fill the whole box with backColor before the picture. Off, the box
    // is see-through wherever its picture is, so a transparent ground shows the window.
    bool opaque = true;
    // PictureBox only: the web address a press on the picture opens, empty for none; what a
    // screen reader tells of the link.
    std::string_view link = {};
    // MediaPlayer only: names the station an address written into the player belongs to, for
    // the desktop's now-playing panels.
    CaptionLookup captionFor = nullptr;
};

struct WindowDescription {
    std::string_view name;
    std::string_view title;
    Rect rect;
    CursorId cursor;
    bool visible;
    std::string_view icon;
    std::string_view background;
    std::span<const ControlDescription> controls; // stacking order, topmost first
};

} // namespace tuner
