// How fast the player is where the user waits on it: from writing an address to the first
// sound at the sink, and how long destroying it (closing the window) takes while it connects
// to a server that never answers and while it plays. Run inside the station network, which
// gives the null sink and the tone probe that says when a tone is first heard:
//
//   tests/station_network/run-in-network -- xvfb-run -a build/bench/bench_player [ROUNDS]
//
// Streams come from a server in this program (a live-ish WMA tone behind an ASX, as in
// test_player) and, with the full network, from the station network's own servers: entry 3
// (ASX to plain HTTP ASF) and entry 2 (mms://, played over MMS-over-HTTP).
#include "player_widget/media_player_widget.h"
#include "tests/support/station_network_client.h"
#include "tests/support/stream_test_server.h"
#include "tuning/address_table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <memory>

using namespace tuner;
using tuner::testing::heardAt;
using tuner::testing::monotonicNow;
using tuner::testing::silentAt;
using tuner::testing::StreamTestServer;

namespace {

struct Figures {
    QList<double> values;
    void add(double ms) { values.append(ms); }
    QString summary() const {
        if (values.isEmpty())
            return QStringLiteral("no data");
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return QStringLiteral("median %1 ms, min %2, max %3 (%4 runs)")
            .arg(sorted[sorted.size() / 2], 0, 'f', 0)
            .arg(sorted.front(), 0, 'f', 0)
            .arg(sorted.back(), 0, 'f', 0)
            .arg(sorted.size());
    }
};

std::unique_ptr<MediaPlayerWidget> newPlayer() {
    auto player = std::make_unique<MediaPlayerWidget>();
    player->show();
    if (!QTest::qWaitForWindowExposed(player.get()))
        std::fprintf(stderr, "the player was not shown\n");
    return player;
}

// Writes `address`, then measures when the status said playing and when the probe first heard
// `tone`; then destroys the player while it plays and measures that and the silence after.
void measurePlaying(const QString& label, const QString& address, int tone, int rounds) {
    Figures toPlaying, toSound, destroying, toSilence;
    for (int round = 0; round < rounds; ++round) {
        auto player = newPlayer();
        QTest::qWait(200);
        double playingAt = 0;
        QObject::connect(player.get(), &MediaPlayerWidget::stateChanged,
                         [&](const PlayerState& state) {
                             if (state.phase == PlayerPhase::Playing && !playingAt)
                                 playingAt = monotonicNow();
                         });
        const double written = monotonicNow();
        player->setProperty("URL", address);
        const auto heard = heardAt(tone, written, 10);
        if (playingAt)
            toPlaying.add((playingAt - written) * 1000);
        if (heard)
            toSound.add((*heard - written) * 1000);
        QTest::qWait(500);
        QElapsedTimer clock;
        clock.start();
        const double destroyed = monotonicNow();
        player.reset();
        destroying.add(clock.nsecsElapsed() / 1e6);
        const auto silent = silentAt(destroyed, 5);
        if (silent)
            toSilence.add((*silent - destroyed) * 1000);
    }
    std::printf("%s\n  write to status \"playing\": %s\n  write to tone heard:        %s\n"
                "  destroy while playing:      %s\n  destroy to silence heard:   %s\n",
                qPrintable(label), qPrintable(toPlaying.summary()), qPrintable(toSound.summary()),
                qPrintable(destroying.summary()), qPrintable(toSilence.summary()));
}

// Destroys the player while it waits on a server that accepted the connection and never
// answers (the engine's own timeout is seconds away).
void measureDestroyWhileConnecting(StreamTestServer& server, int rounds) {
    Figures destroying;
    for (int round = 0; round < rounds; ++round) {
        auto player = newPlayer();
        const int asked = server.requestCount(QStringLiteral("/silent"));
        player->setProperty(
            "URL", server.url(QStringLiteral("/silent"), QStringLiteral("mmsh")).toString());
        while (server.requestCount(QStringLiteral("/silent")) == asked)
            QTest::qWait(5);
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        player.reset();
        destroying.add(clock.nsecsElapsed() / 1e6);
    }
    std::printf("destroy while connecting to a server that never answers: %s\n",
                qPrintable(destroying.summary()));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!qEnvironmentVariableIsSet("STATION_PROBE_SOCKET")) {
        std::fprintf(stderr, "run inside tests/station_network/run-in-network\n");
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    // One tone in three containers; ASF is what the stations send, MP3 and ADTS AAC are what
    // other radio servers send (and what takes FFmpeg longest to analyse).
    QTemporaryDir dir;
    const int entry = 7;
    const auto encode = [&](const QString& name, const QStringList& format) {
        const QString path = dir.filePath(name);
        QProcess::execute(
            QStringLiteral("/usr/bin/ffmpeg"),
            QStringList{"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        QStringLiteral("sine=frequency=%1:sample_rate=22050").arg(300 + 50 * entry),
                        "-t", "60", "-ac", "1", "-b:a", "32k"} +
                format + QStringList{path});
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray asf =
        encode(QStringLiteral("tone.asf"), {"-c:a", "wmav2", "-packet_size", "1600", "-f", "asf"});
    const QByteArray mp3 = encode(QStringLiteral("tone.mp3"), {"-c:a", "libmp3lame", "-f", "mp3"});
    const QByteArray aac = encode(QStringLiteral("tone.aac"), {"-c:a", "aac", "-f", "adts"});
    if (asf.isEmpty() || mp3.isEmpty() || aac.isEmpty())
        return 1;
    StreamTestServer server;
    if (!server.listen())
        return 1;
    server.addStream(QStringLiteral("/tone.asf"), asf, 60);
    server.addText(QStringLiteral("/tone.asx"), "video/x-ms-asf",
                   "<asx version=\"3.0\"><entry><ref href=\"" +
                       server.url(QStringLiteral("/tone.asf")).toEncoded() + "\"/></entry></asx>");
    server.addSilent(QStringLiteral("/silent"));
    // Servers that send no burst: every byte at the stream's own rate from the start.
    server.addStream(QStringLiteral("/steady.asf"), asf, 60, 0);
    server.addStream(QStringLiteral("/steady.mp3"), mp3, 60, 0);
    server.addStream(QStringLiteral("/steady.aac"), aac, 60, 0);

    measurePlaying(QStringLiteral("ASX on this program's server, then a live-ish ASF stream"),
                   server.url(QStringLiteral("/tone.asx")).toString(), entry, rounds);
    for (const char* steady : {"/steady.asf", "/steady.mp3", "/steady.aac"})
        measurePlaying(QStringLiteral("%1, sent at its own rate from the first byte (no burst)")
                           .arg(QLatin1StringView(steady)),
                       server.url(QLatin1StringView(steady)).toString(), entry, rounds);
    if (qEnvironmentVariableIsSet("STATION_NETWORK_CONTROL")) {
        for (const int station : {3, 2})
            measurePlaying(QStringLiteral("station network entry %1: %2")
                               .arg(station)
                               .arg(QLatin1StringView(AddressEntry(station).data(),
                                                      qsizetype(AddressEntry(station).size()))),
                           QString::fromLatin1(AddressEntry(station).data(),
                                               qsizetype(AddressEntry(station).size())),
                           station, rounds);
    }
    measureDestroyWhileConnecting(server, rounds);
    return 0;
}
