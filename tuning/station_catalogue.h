// The 28 station buttons: which route each belongs to, its caption and the address entry it
// plays. The buttons' click bindings are made from these rows.
#pragma once

#include "runtime/window_description.h"
#include "tuning/address_table.h"
#include "tuning/tune_to.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tuner {

enum class Route { Telecom, Netcom };

struct StationRow {
    std::string_view button;
    Route route;
    std::string_view caption;
    int entry;
};

// clang-format off
inline constexpr std::array<StationRow, 28> StationCatalogue = {{
    // button    route            caption             entry
    {"按钮1",  Route::Telecom, "珠江电台",         22},
    {"按钮2",  Route::Telecom, "城市之声",         20},
    {"按钮3",  Route::Telecom, "财经927",          4},
    {"按钮4",  Route::Telecom, "南方生活",         16},
    {"按钮5",  Route::Telecom, "新城财经",         1},
    {"按钮6",  Route::Telecom, "第一财经",         19},
    {"按钮7",  Route::Telecom, "上海体育",         8},
    {"按钮8",  Route::Telecom, "青柠檬音乐台",     7},
    {"按钮9",  Route::Telecom, "猫扑网络电台",     2},
    {"按钮10", Route::Telecom, "广东新闻频道",     11},
    {"按钮11", Route::Telecom, "银河流行音乐台",   3},
    {"按钮12", Route::Telecom, "广西经济广播",     23},
    {"按钮13", Route::Telecom, "香港电台第二台",   17},
    {"按钮15", Route::Telecom, "郁南电台",         15},
    {"按钮16", Route::Telecom, "佛山缤纷电台",     13},
    {"按钮14", Route::Netcom,  "佛山缤纷电台",     21},
    {"按钮19", Route::Netcom,  "珠江电台",         14},
    {"按钮20", Route::Netcom,  "城市之声",         18},
    {"按钮21", Route::Netcom,  "财经927",          9},
    {"按钮22", Route::Netcom,  "南方生活",         6},
    {"按钮23", Route::Netcom,  "第一财经",         19},
    {"按钮24", Route::Netcom,  "上海体育",         8},
    {"按钮25", Route::Netcom,  "青柠檬音乐台",     7},
    {"按钮26", Route::Netcom,  "猫扑网络电台",     2},
    {"按钮27", Route::Netcom,  "郁南电台",         15},
    {"按钮28", Route::Netcom,  "银河流行音乐台",   3},
    {"按钮29", Route::Netcom,  "广西经济广播",     5},
    {"按钮30", Route::Netcom,  "香港电台第二台",   17},
}};
// clang-format on

// One Clicked binding per catalogue row, in the same order.
inline constexpr auto StationBindings = [] {
    std::array<EventBinding, StationCatalogue.size()> bindings{};
    for (std::size_t i = 0; i < bindings.size(); ++i)
        bindings[i] = {EventKind::Clicked, &TuneTo, StationCatalogue[i].entry};
    return bindings;
}();

// The binding list of one station button, for its row in the window description.
constexpr std::span<const EventBinding> StationBinding(std::string_view button) {
    for (std::size_t i = 0; i < StationCatalogue.size(); ++i)
        if (StationCatalogue[i].button == button)
            return {&StationBindings[i], 1};
    throw "not a station button";
}

// The caption of the station whose button plays `address`; empty for any other address. Every
// row that plays an entry has the same caption on both routes, so the first wins.
constexpr std::string_view StationCaptionForAddress(std::string_view address) {
    for (const StationRow& row : StationCatalogue)
        if (AddressEntry(row.entry) == address)
            return row.caption;
    return {};
}

constexpr bool CatalogueIsConsistent() {
    for (std::size_t i = 0; i < StationCatalogue.size(); ++i) {
        const StationRow& row = StationCatalogue[i];
        if (row.entry < 1 || row.entry > static_cast<int>(AddressTable.size()))
            return false;
        if (row.entry == 10 || row.entry == 12) // web pages, never played
            return false;
        for (std::size_t j = i + 1; j < StationCatalogue.size(); ++j)
            if (StationCatalogue[j].button == row.button)
                return false;
    }
    return true;
}
static_assert(CatalogueIsConsistent());

} // namespace tuner
