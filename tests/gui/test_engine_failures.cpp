// How the engine's failures are told apart: the lines its log (and FFmpeg's, through it) writes,
// and its end-of-file errors sharpened by what the log said.
#include "player/engine_failures.h"

#include <QTest>
#include <mpv/client.h>

using namespace tuner;

Q_DECLARE_METATYPE(tuner::Failure)
Q_DECLARE_METATYPE(std::optional<tuner::Failure>)

namespace {

using K = FailureKind;

Failure failure(FailureKind kind, int status = 0) {
    return {kind, status};
}

} // namespace

class EngineFailuresTest : public QObject {
    Q_OBJECT

private slots:
    // Lines as the engine (and FFmpeg through it) writes them.
    void logLinesNameTheirFailure_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<Failure>>("expected");
        const std::pair<const char*, std::optional<Failure>> rows[] = {
            {"tcp: Failed to resolve hostname hosta.example: Temporary failure in name resolution",
             failure(K::HostNotFound)},
            {"tcp: Failed to resolve hostname nohost.invalid: Name or service not known",
             failure(K::HostNotFound)},
            {"tcp: Connection to tcp://127.0.0.1:1 failed: Connection refused",
             failure(K::ConnectionRefused)},
            {"tcp: Connection to tcp://192.0.2.1:80 failed: Connection timed out",
             failure(K::TimedOut)},
            // FFmpeg's TLS over GnuTLS, with the engine verifying certificates: the first two
            // as FFmpeg 5.1 (libmpv 0.35) writes them for a self-signed certificate and for one
            // naming another host; its later releases' GnuTLS code writes the same lines, and
            // the third when the check itself fails.
            {"tls: Peer certificate failed verification", failure(K::CertificateRejected)},
            {"tls: The certificate's owner does not match hostname 127.0.0.1",
             failure(K::CertificateRejected)},
            {"tls: Unable to verify peer certificate: The request is invalid.",
             failure(K::CertificateRejected)},
            {"http: HTTP error 404 File not found", failure(K::HttpError, 404)},
            {"http: HTTP error 503 Service Unavailable", failure(K::HttpError, 503)},
            {"Server returned 403 Forbidden (access denied)", failure(K::HttpError, 403)},
            {"Server returned 5XX Server Error reply", failure(K::HttpError)},
            {"Failed to recognize file format.", failure(K::FormatNotSupported)},
            // FFmpeg, handed an SDP description, a concat list, HLS or DASH.
            {"Format not on whitelist 'asf,mp3,aac,ogg,rtsp'", failure(K::FormatNotSupported)},
            {"Could not open/initialize audio device -> no sound.", failure(K::NoAudioOutput)},
            // Lines that name nothing of their own.
            {"Failed to open http://127.0.0.1:1/x.asf.", std::nullopt},
            {"ao/alsa: Playback open error: No such file or directory", std::nullopt},
            {"Failed to initialize audio driver 'sdl'", std::nullopt},
            {"Audio: no audio", std::nullopt},
        };
        for (const auto& [line, expected] : rows)
            QTest::newRow(line) << QString::fromUtf8(line) << expected;
    }
    void logLinesNameTheirFailure() {
        QFETCH(QString, line);
        QFETCH(std::optional<Failure>, expected);
        QCOMPARE(FailureFromLogLine(line), expected);
    }

    void engineEndsAreSharpenedByTheLog_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<std::optional<Failure>>("logged");
        QTest::addColumn<bool>("started");
        QTest::addColumn<Failure>("expected");
        QTest::newRow("loading failed, log says refused")
            << int(MPV_ERROR_LOADING_FAILED) << std::optional(failure(K::ConnectionRefused))
            << false << failure(K::ConnectionRefused);
        QTest::newRow("loading failed, log says nothing")
            << int(MPV_ERROR_LOADING_FAILED) << std::optional<Failure>() << false
            << failure(K::NoStream);
        QTest::newRow("some other error, log says nothing")
            << int(MPV_ERROR_GENERIC) << std::optional<Failure>() << false << failure(K::Unknown);
        QTest::newRow("loading failed after playing")
            << int(MPV_ERROR_LOADING_FAILED) << std::optional<Failure>() << true
            << failure(K::ConnectionLost);
        QTest::newRow("unknown format") << int(MPV_ERROR_UNKNOWN_FORMAT) << std::optional<Failure>()
                                        << false << failure(K::FormatNotSupported);
        // An address the engine hands to FFmpeg's RTSP client ends as "unrecognized format"
        // even when the name did not resolve.
        QTest::newRow("unknown format, log says host not found")
            << int(MPV_ERROR_UNKNOWN_FORMAT) << std::optional(failure(K::HostNotFound)) << false
            << failure(K::HostNotFound);
        QTest::newRow("nothing to play")
            << int(MPV_ERROR_NOTHING_TO_PLAY) << std::optional<Failure>() << false
            << failure(K::FormatNotSupported);
        QTest::newRow("no sound device")
            << int(MPV_ERROR_AO_INIT_FAILED) << std::optional<Failure>() << true
            << failure(K::NoAudioOutput);
    }
    void engineEndsAreSharpenedByTheLog() {
        QFETCH(int, error);
        QFETCH(std::optional<Failure>, logged);
        QFETCH(bool, started);
        QFETCH(Failure, expected);
        QCOMPARE(FailureFromEngineEnd(error, logged, started), expected);
    }
};

QTEST_GUILESS_MAIN(EngineFailuresTest)
#include "test_engine_failures.moc"
