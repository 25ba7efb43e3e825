// What each picture shows, in words: screen readers announce picture boxes by these.
#pragma once

#include "window/main_window.h"

#include <QtGlobal>
#include <string_view>

namespace tuner {

struct PictureWords {
    std::string_view picture;
    const char* shows; // English source text, translated in the "PictureBox" context
};

inline constexpr PictureWords PictureDescriptions[] = {
    {pictures::Advert, QT_TRANSLATE_NOOP("PictureBox", "Software advertisement")},
    {pictures::Emblem, QT_TRANSLATE_NOOP("PictureBox", "Exhibition emblem")},
    {pictures::Pavilion, QT_TRANSLATE_NOOP("PictureBox", "Exhibition pavilion at dusk")},
    {pictures::Greeting, QT_TRANSLATE_NOOP("PictureBox", "Welcome animation")},
    {pictures::Banner, QT_TRANSLATE_NOOP("PictureBox", "Tavrello Radio banner")},
};

// Boxes without a picture are the red strips between the window's quarters.
inline constexpr const char* kStripWords = QT_TRANSLATE_NOOP("PictureBox", "Separator");

} // namespace tuner
