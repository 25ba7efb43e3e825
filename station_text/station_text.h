// Text that came from a station or from the path to it (a playlist's titles, a stream's own
// title and tags): whoever is on the path chose every character of it. StationText is the one
// way such text enters the program; LogSafe is the one way it enters a log line.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tuner {

// Longest station text kept, in UTF-16 code units: a longer one is cut and ends in "…". A
// status line has room for far less.
inline constexpr qsizetype kMaxStationTextLength = 256;

// One line of plain text, at most kMaxStationTextLength long: control characters (C0, C1, line
// and paragraph separators, and the marks that turn the direction of the text around) are
// gone, runs of white space are one space, and the ends are trimmed. Only the first few
// thousand characters are looked at, however long the text.
QString StationText(QStringView text);
// The same from UTF-8 bytes; only as many bytes as can make the kept text are decoded, and a
// character cut off at that end is dropped rather than shown as a replacement mark.
QString StationTextFromUtf8(QByteArrayView utf8);

// For developers' logs: `text` as one line, its control characters written as \xNN or \uNNNN,
// so that a line from the network can neither forge another line nor send escape sequences to
// a terminal; cut to a few hundred characters.
QString LogSafe(QStringView text);

} // namespace tuner
