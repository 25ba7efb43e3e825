// MainWindow, the program's one window, as a constant description: its own properties and
// its 42 controls in stacking order (first row topmost).
#pragma once

#include "links/link_bindings.h"
#include "runtime/window_description.h"
#include "tuning/station_catalogue.h"
#include "tuning/tune_target.h"

#include <array>
#include <cstddef>

namespace tuner {

namespace pictures {
// These paths are also keys: PictureBox compares a control's path with PictureDescriptions to
// choose its accessible name, and a path not found there falls back to kStripWords.
inline constexpr std::string_view Background = ":/pictures/background.jpg";
inline constexpr std::string_view Banner = ":/pictures/banner.gif";
inline constexpr std::string_view Greeting = ":/pictures/greeting.gif";
inline constexpr std::string_view Emblem = ":/pictures/emblem.jpg";
inline constexpr std::string_view Pavilion = ":/pictures/pavilion.jpg";
inline constexpr std::string_view Advert = ":/pictures/advert.jpg";
inline constexpr std::string_view Icon = ":/pictures/icon.png";
} // namespace pictures

namespace detail {

using enum ControlKind;
constexpr CursorId Hand = CursorId::Hand;
// Controls state the arrow explicitly because a child widget without a cursor of its own would
// inherit the window's hand.
constexpr CursorId Arrow = CursorId::None;

// With the default empty bindings a button still takes focus and can be pressed, but DeliverEvent
// finds nothing to run. The two route captions, 按钮17 and 按钮18, are made this way.
constexpr ControlDescription button(std::string_view name, Rect rect, std::string_view caption,
                                    std::span<const EventBinding> bindings = {}) {
    return {.kind = Button,
            .name = name,
            .rect = rect,
            .cursor = Arrow,
            .takesFocus = true,
            .bindings = bindings,
            .caption = caption};
}

constexpr ControlDescription station(std::string_view name, Rect rect, std::string_view caption) {
    // The name is the key into the catalogue. A name without a row there reaches the throw in
    // StationBinding, which stops the build because the control table is a constant. The span
    // returned points into StationBindings, which lives as long as the program.
    return button(name, rect, caption, StationBinding(name));
}

// The link text is derived from the same bindings that a press runs, so the two are set in one
// place. An opaque box first fills its rectangle with the palette's window colour, as CLR_DEFAULT
// asks; the greeting passes false so that the background shows around and through it.
constexpr ControlDescription picture(std::string_view name, Rect rect, CursorId cursor,
                                     std::string_view picture, bool fitToBox,
                                     std::span<const EventBinding> bindings = {},
                                     bool opaque = true) {
    return {.kind = PictureBox,
            .name = name,
            .rect = rect,
            .cursor = cursor,
            .takesFocus = false,
            .bindings = bindings,
            .picture = picture,
            .fitToBox = fitToBox,
            .backColor = CLR_DEFAULT,
            .opaque = opaque,
            .link = LinkTarget(bindings)};
}

// No picture is set, so the box loads no frames and starts no animation. Strips are laid end to
// end to form lines: at x 384 they run from 0 to 208, 224, 280 and then 552, where the window's
// height of 497 cuts off the last one.
constexpr ControlDescription strip(std::string_view name, Rect rect) {
    return {.kind = PictureBox,
            .name = name,
            .rect = rect,
            .cursor = Arrow,
            .takesFocus = false,
            .fitToBox = false,
            .backColor = kPureRed};
}

constexpr ControlDescription player(std::string_view name, Rect rect) {
    // The player widget passes a URL to captionFor to get the station's caption; an address that
    // no station plays gives an empty one.
    return {.kind = MediaPlayer,
            .name = name,
            .rect = rect,
            .cursor = Arrow,
            .takesFocus = true,
            .captionFor = &StationCaptionForAddress};
}

// clang-format off
inline constexpr std::array<ControlDescription, 42> MainWindowControls = {{
    //        name        left top  width height   cursor  picture             fitToBox  binding
    picture("图片框11", {432, 280, 264, 144}, Hand,  pictures::Advert,   true,  AdvertLink),
    picture("图片框5",  { 48, 280, 288, 184}, Hand,  pictures::Emblem,   true,  EmblemLink),
    station("按钮16",   {240, 240, 104,  24}, "佛山缤纷电台"),
    station("按钮14",   {416, 184, 112,  32}, "佛山缤纷电台"),
    picture("图片框10", {224,   0, 144,  80}, Hand,  pictures::Pavilion, true,  PavilionLink),
    strip  ("图片框9",  {736, 272,   8,   8}),
    strip  ("图片框8",  {384, 224,   8,  56}),
    strip  ("图片框4",  {384, 280,   8, 272}),
    strip  ("图片框7",  {384, 208,   8,  16}),
    strip  ("图片框6",  {  0, 272, 736,   8}),
    picture("图片框3",  {  0, 176, 152,  96}, Arrow, pictures::Greeting, true,  {}, /*opaque*/ false),
    picture("图片框2",  {400,   8, 232,  56}, Arrow, pictures::Banner,   false),
    station("按钮30",   {488, 232, 120,  24}, "香港电台第二台"),
    station("按钮29",   {584, 192, 112,  24}, "广西经济广播"),
    station("按钮28",   {608, 144, 104,  24}, "银河流行音乐台"),
    station("按钮27",   {512, 144,  80,  24}, "郁南电台"),
    station("按钮26",   {408, 144,  88,  24}, "猫扑网络电台"),
    station("按钮25",   {584, 112, 104,  24}, "青柠檬音乐台"),
    station("按钮24",   {496, 112,  72,  24}, "上海体育"),
    station("按钮23",   {408, 112,  72,  24}, "第一财经"),
    station("按钮22",   {664,  80,  64,  24}, "南方生活"),
    station("按钮21",   {584,  80,  72,  24}, "财经927"),
    station("按钮20",   {496,  80,  72,  24}, "城市之声"),
    station("按钮19",   {408,  80,  72,  24}, "珠江电台"),
    button ("按钮18",   {648,  24,  88,  24}, "<<网通线路"),
    button ("按钮17",   { 16,  24,  96,  24}, ">>电信线路"),
    strip  ("图片框1",  {384,   0,   8, 208}),
    station("按钮15",   {136, 144,  96,  24}, "郁南电台"),
    station("按钮13",   {200, 176, 136,  24}, "香港电台第二台"),
    station("按钮12",   {160, 208, 104,  24}, "广西经济广播"),
    station("按钮11",   {240, 144, 128,  24}, "银河流行音乐台"),
    station("按钮10",   { 16, 144,  96,  24}, "广东新闻频道"),
    station("按钮9",    {256, 112, 104,  24}, "猫扑网络电台"),
    station("按钮8",    {152, 112,  96,  24}, "青柠檬音乐台"),
    station("按钮7",    { 80, 112,  64,  24}, "上海体育"),
    station("按钮6",    {  8, 112,  64,  24}, "第一财经"),
    station("按钮5",    {296,  80,  72,  24}, "新城财经"),
    station("按钮4",    {224,  80,  64,  24}, "南方生活"),
    station("按钮3",    {152,  80,  64,  24}, "财经927"),
    station("按钮2",    { 80,  80,  64,  24}, "城市之声"),
    station("按钮1",    {  8,  80,  64,  24}, "珠江电台"),
    player ("播放器1",  {392, 280, 352, 192}),
}};
// clang-format on

} // namespace detail

// The rectangle's size is the fixed client area, and the controls' positions are relative to its
// top-left corner. BuildWindow creates the controls from last to first, so the player is made
// first and the advert, which lies within the player's rectangle, ends up above it.
inline constexpr WindowDescription MainWindow = {
    .name = "MainWindow",
    .title = "Tavrello网络收音机V1.7 正式版",
    .rect = {50, 50, 745, 497},
    .cursor = CursorId::Hand,
    .visible = true,
    .icon = pictures::Icon,
    .background = pictures::Background,
    .controls = detail::MainWindowControls,
};

// Names serve as lookup keys: BuildWindow finds each widget by name to set the Tab order, and
// TuneTo addresses the player by name. With a duplicate, such a lookup could reach the wrong
// control.
constexpr bool ControlNamesAreUnique() {
    const auto& controls = detail::MainWindowControls;
    for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            if (controls[i].name == controls[j].name)
                return false;
    return true;
}

// Every catalogue row has a button of the same name and the same caption in the window.
constexpr bool CatalogueMatchesWindow() {
    // The check runs one way only: each row needs a button, but a button without a row, such as
    // 按钮17, is accepted.
    for (const StationRow& row : StationCatalogue) {
        // Starts false for each row, so a row whose name matches no control fails. The inner loop
        // does not stop at a match, so a later control of the same name would overwrite the
        // result; ControlNamesAreUnique rules that out.
        bool found = false;
        for (const ControlDescription& control : detail::MainWindowControls)
            if (control.name == row.button)
                found = control.kind == ControlKind::Button && control.caption == row.caption &&
                        control.bindings.size() == 1;
        if (!found)
            return false;
    }
    return true;
}

// The tuning action writes into a media player of this window by name.
constexpr bool TuneTargetIsThePlayer() {
    if (MainWindow.name != kTuneWindow)
        return false;
    // The first control with the name decides the answer, so a button or picture box called 播放器1
    // fails at once instead of the search going on.
    for (const ControlDescription& control : detail::MainWindowControls)
        if (control.name == kTuneControl)
            return control.kind == ControlKind::MediaPlayer;
    return false;
}

// These run whenever a source file that includes this header is compiled, so renaming a control,
// changing a caption in one table only or moving the player to another name stops the build rather
// than failing at a click.
static_assert(ControlNamesAreUnique());
static_assert(CatalogueMatchesWindow());
static_assert(TuneTargetIsThePlayer());

} // namespace tuner
