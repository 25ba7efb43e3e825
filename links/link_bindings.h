// The three link pictures' bindings: a left-button press opens one web page.
#pragma once

#include "links/open_link.h"
#include "runtime/window_description.h"
#include "tuning/address_table.h"

#include <span>
#include <string_view>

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

// The web address that a press with `bindings` opens, empty when it opens none.
constexpr std::string_view LinkTarget(std::span<const EventBinding> bindings) {
    for (const EventBinding& binding : bindings)
        if (binding.event == EventKind::LeftButtonDown && binding.action == &OpenLink)
            return AddressEntry(binding.entry);
    return {};
}

} // namespace tuner
