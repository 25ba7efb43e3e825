// Text crossing from the constant tables (UTF-8 string views) into Qt.
#pragma once

#include <QString>
#include <string_view>

namespace tuner {

inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tuner
