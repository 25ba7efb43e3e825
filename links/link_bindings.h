// The three link pictures' bindings: a left-button press opens one web page.
#pragma once

#include "links/open_link.h"
#include "window/window_description.h"

namespace tuner {

inline constexpr int ExhibitionHomePage = 10;
inline constexpr int AdvertiserLandingPage = 12;

// Each picture has a binding of its own, even where two open the same page.
inline constexpr EventBinding AdvertLink[] = {
    {EventKind::LeftButtonDown, &OpenLink, AdvertiserLandingPage}};
inline constexpr EventBinding EmblemLink[] = {
    {EventKind::LeftButtonDown, &OpenLink, ExhibitionHomePage}};
inline constexpr EventBinding PavilionLink[] = {
    {EventKind::LeftButtonDown, &OpenLink, ExhibitionHomePage}};

} // namespace tuner
