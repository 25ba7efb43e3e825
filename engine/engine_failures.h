// Tells the engine's failures apart: its end-of-file errors sharpened by its log lines, mapped
// onto the failures the status line names.
#pragma once

#include "playback/player_state.h"

#include <QStringView>
#include <optional>

namespace tuner {

// The failure a log line of the engine (or of FFmpeg, through it) names, if it names one.
std::optional<Failure> FailureFromLogLine(QStringView text);

// Why a file ended with `mpvError` (an MPV_ERROR_* code). What the log said about that file
// comes first: the end error alone is vague ("loading failed") and sometimes misleading. Whether
// the file had played is the player's machine's to know: it takes any failure of a file that
// played as the stream breaking off.
Failure FailureFromEngineEnd(int mpvError, const std::optional<Failure>& logged);

} // namespace tuner
