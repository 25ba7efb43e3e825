#include "player/engine_failures.h"

#include <QRegularExpression>
#include <mpv/client.h>

namespace tuner {

namespace {

// An HTTP status as FFmpeg's HTTP client reports it: "HTTP error 404 Not Found", or
// "Server returned 404 Not Found" from the error string of a failed open.
int httpStatusIn(QStringView text) {
    static const QRegularExpression status(
        QStringLiteral(R"((?:HTTP error|Server returned|HTTP/\d\.\d)\s+([1-5]\d\d)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = status.match(text.toString());
    return match.hasMatch() ? match.capturedView(1).toInt() : 0;
}

bool mentions(QStringView text, const char* phrase) {
    return text.contains(QLatin1StringView(phrase), Qt::CaseInsensitive);
}

} // namespace

std::optional<Failure> FailureFromLogLine(QStringView text) {
    if (mentions(text, "Could not open/initialize audio device"))
        return Failure{FailureKind::NoAudioOutput};
    if (mentions(text, "Failed to resolve hostname") ||
        mentions(text, "Name or service not known") ||
        mentions(text, "No address associated with hostname"))
        return Failure{FailureKind::HostNotFound};
    if (mentions(text, "Connection refused"))
        return Failure{FailureKind::ConnectionRefused};
    // FFmpeg's TLS, on a certificate it does not trust or that names another host.
    if (mentions(text, "Peer certificate failed verification") ||
        mentions(text, "certificate's owner does not match hostname") ||
        mentions(text, "Unable to verify peer certificate"))
        return Failure{FailureKind::CertificateRejected};
    if (mentions(text, "timed out"))
        return Failure{FailureKind::TimedOut};
    if (const int status = httpStatusIn(text))
        return Failure{FailureKind::HttpError, status};
    if (mentions(text, "Server returned 4XX") || mentions(text, "Server returned 5XX"))
        return Failure{FailureKind::HttpError};
    // The last of these: a format the engine may not read (the formats in mpv_engine.cpp).
    if (mentions(text, "Failed to recognize file format") ||
        mentions(text, "Invalid data found when processing input") ||
        mentions(text, "Format not on whitelist"))
        return Failure{FailureKind::FormatNotSupported};
    return std::nullopt;
}

Failure FailureFromEngineEnd(int mpvError, const std::optional<Failure>& logged, bool started) {
    if (logged)
        return *logged;
    switch (mpvError) {
    case MPV_ERROR_AO_INIT_FAILED:
        return {FailureKind::NoAudioOutput};
    case MPV_ERROR_UNKNOWN_FORMAT:
    case MPV_ERROR_NOTHING_TO_PLAY:
    case MPV_ERROR_UNSUPPORTED:
        return {FailureKind::FormatNotSupported};
    case MPV_ERROR_LOADING_FAILED:
        // Every failure to connect or to read is named in the log; an open that fails with
        // nothing said is a server that took the connection and closed it unanswered.
        if (!started)
            return {FailureKind::NoStream};
        break;
    default:
        break;
    }
    return {started ? FailureKind::ConnectionLost : FailureKind::Unknown};
}

} // namespace tuner
