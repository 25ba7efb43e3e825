// Every address the program knows: the streams the player opens and the two web pages the
// link pictures open. Entries are numbered from 1; bindings name them by number.
#pragma once

#include <array>
#include <string_view>

namespace tuner {

// clang-format off
inline constexpr std::array<std::string_view, 23> AddressTable = {
    /*  1 */ "http://hosta.example/url166.asx",
    /*  2 */ "mms://hostb.example/mopradio",
    /*  3 */ "http://hosta.example/url271.asx",
    /*  4 */ "http://hostc.example/asxnew/guangbo_94.asx",
    /*  5 */ "http://hosta.example/url108.asx",
    /*  6 */ "mms://hostd.example/936",
    /*  7 */ "mms://hoste.example/911pop",
    /*  8 */ "http://hosta.example/url35.asx",
    /*  9 */ "http://hostf.example/sites/all/scripts/live-asx.php?q=953",
    /* 10 */ "http://hostg.example/",
    /* 11 */ "mms://hostd.example/914",
    /* 12 */ "http://hosth.example/demo.php?from=google_gp_tp1_union&gclid=Gk8Tq2Lm_W4nXr7Yb1Zc9Hd3Pv",
    /* 13 */ "http://hosta.example/url345.asx",
    /* 14 */ "http://localhost:7144/stream/F728C6294AE7B6B7CACD94CCC3BF21B8.wmv?tip=203.0.113.7",
    /* 15 */ "mms://hosti.example:8080/",
    /* 16 */ "http://hostf.example/sites/all/scripts/live-asx.php?q=936",
    /* 17 */ "http://hostj.example/live2.asx",
    /* 18 */ "http://hostf.example/sites/all/scripts/live-asx.php?q=1036",
    /* 19 */ "http://hosta.example/url32.asx",
    /* 20 */ "http://hostk.example/l/wmp90823.asx",
    /* 21 */ "http://hostl.example/templets/asx/urlfosh-binfen906.asx",
    /* 22 */ "http://hostf.example/sites/all/scripts/live-asx.php?q=974",
    /* 23 */ "http://hostk.example/l/2010-1/201012615173148302.asx",
};
// clang-format on

constexpr std::string_view AddressEntry(int entry) {
    // Entry 1 is index 0 and entry 23 is index 22. An entry of 0 gives -1, which converts to a
    // huge unsigned index, so at() rejects it just as it rejects 24: a constant expression fails
    // to compile, and a call at run time throws std::out_of_range.
    return AddressTable.at(entry - 1);
}

// Compares each entry with those after it, so a pair is tested once: 253 comparisons for 23
// entries. The match is on exact text, so entries 9 and 16, which differ only in the number after
// q=, count as distinct.
constexpr bool AllAddressesDistinct() {
    for (std::size_t i = 0; i < AddressTable.size(); ++i)
        for (std::size_t j = i + 1; j < AddressTable.size(); ++j)
            if (AddressTable[i] == AddressTable[j])
                return false;
    return true;
}
// StationCaptionForAddress searches by address text, so an address stored under two entries would
// give both the caption of the first matching row.
static_assert(AllAddressesDistinct(), "two stations that play the same address share one entry");

} // namespace tuner
