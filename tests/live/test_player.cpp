// The player widget with the real engine, on a virtual display, inside the station network's
// namespace (only loopback; a private PulseAudio with a null sink and the tone probe that says
// which tone sounds). Its streams come from a server inside this test: short WMA tones made with
// FFmpeg at start, served live-ish.
#include "engine/engine_pair.h"
#include "engine/mpv_engine.h"
#include "engine/mpv_library.h"
#include "player/playback_session.h"
#include "player_widget/media_player_widget.h"
#include "player_widget/video_view.h"
#include "tests/support/fault_watch.h"
#include "tests/support/station_network_client.h"
#include "tests/support/stream_test_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <clocale>
#include <memory>

using namespace tuner;
using namespace tuner::testing;

namespace {

// The tones are those of station network entries, so the probe can name them.
constexpr int kToneA = 7; // 650 Hz
constexpr int kToneB = 8; // 700 Hz
constexpr int kToneC = 13;
constexpr int kToneVideo = 9;
constexpr int kToneVideoB = 11;
// A radio's songs, one tone each.
constexpr int kSongTones[] = {15, 16, 17};
constexpr double kStreamSeconds = 60;
constexpr int kHeldBackMs = 2000;
constexpr double kSongSeconds = 4; // of a radio whose song changes
// Its audio on RTP port 45678 (and RTCP on 45679), from 127.0.0.2.
constexpr char kSdp[] = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=radio\r\nc=IN IP4 127.0.0.2\r\n"
                        "t=0 0\r\nm=audio 45678 RTP/AVP 14\r\n";
// What an RTSP server describes: one audio stream, its port to be agreed on.
constexpr char kRtspSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=radio\r\nt=0 0\r\nm=audio 0 RTP/AVP 14\r\n";
constexpr char kDashManifest[] =
    R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT60S"
     minBufferTime="PT2S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
  <Period><AdaptationSet mimeType="audio/mp4" segmentAlignment="true">
    <Representation id="radio" bandwidth="32000" codecs="mp4a.40.2" audioSamplingRate="22050">
      <BaseURL>radio-audio.mp4</BaseURL>
    </Representation>
  </AdaptationSet></Period>
</MPD>
)";

// The process's resident memory.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

double toneHz(int entry) {
    return 300 + 50 * entry;
}

// The brightest grey of a picture, every other pixel looked at: the test pictures' bars are
// far above the player's dark empty look.
int brightestGrey(const QImage& image) {
    int best = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            best = std::max(best, qGray(image.pixel(x, y)));
    return best;
}

QByteArray asx(const QUrl& ref) {
    return "<asx version=\"3.0\"><entry><ref href=\"" + ref.toEncoded() + "\"/></entry></asx>";
}

struct StatusLine {
    PlayerPhase phase;
    quint64 generation;
    QString text;
    double at; // when it was shown, on the probe's clock
};

} // namespace

class PlayerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_bait;   // a picture a station's title names
    QByteArray m_mp3; // a plain MP3 stream of kToneC
    QString m_tls;    // the certificates the test makes, and the authority it trusts
    StreamTestServer m_server;
    quint16 m_refusedPort = 0;
    std::unique_ptr<MediaPlayerWidget> m_player;
    QList<StatusLine> m_statuses;

    QByteArray makeTone(const QString& name, int entry, const char* title, bool video = false,
                        double seconds = kStreamSeconds) {
        const QString path = m_dir.filePath(name);
        QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error"};
        if (video)
            args << "-f"
                 << "lavfi"
                 << "-i"
                 << "testsrc2=size=320x176:rate=15";
        args << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("sine=frequency=%1:sample_rate=22050").arg(toneHz(entry));
        args << "-t" << QString::number(seconds);
        if (video)
            args << "-c:v"
                 << "wmv2"
                 << "-b:v"
                 << "256k"
                 << "-g"
                 << "15";
        args << "-ac"
             << "1"
             << "-c:a"
             << "wmav2"
             << "-b:a"
             << "32k"
             << "-metadata" << QStringLiteral("title=%1").arg(QLatin1StringView(title))
             << "-packet_size" << (video ? "3200" : "1600") << "-f"
             << "asf" << path;
        if (QProcess::execute(QStringLiteral("/usr/bin/ffmpeg"), args) != 0)
            return {};
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // An MP3 stream, 32 kbit/s mono, sounding the tone of each entry of `tones` for its seconds
    // in turn; with `tagTitle`, its ID3 tag holds that title, else it has no tag.
    QByteArray makeMp3(const QString& name, const QList<std::pair<int, double>>& tones,
                       const QByteArray& tagTitle = {}) {
        const QString path = m_dir.filePath(name);
        QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error"};
        QString inputs;
        for (qsizetype i = 0; i < tones.size(); ++i) {
            args << "-f"
                 << "lavfi"
                 << "-i"
                 << QStringLiteral("sine=frequency=%1:sample_rate=22050:duration=%2")
                        .arg(toneHz(tones[i].first))
                        .arg(tones[i].second);
            inputs += QStringLiteral("[%1:a]").arg(i);
        }
        args << "-filter_complex"
             << inputs + QStringLiteral("concat=n=%1:v=0:a=1").arg(tones.size());
        if (tagTitle.isEmpty()) {
            args << "-id3v2_version"
                 << "0";
        } else {
            // Too long for a command line: from FFmpeg's metadata file.
            QFile tags(path + QStringLiteral(".tags"));
            if (!tags.open(QIODevice::WriteOnly) ||
                tags.write(";FFMETADATA1\ntitle=" + tagTitle + "\n") < 0)
                return {};
            args << "-i" << tags.fileName() << "-map_metadata" << QString::number(tones.size());
        }
        args << "-ac"
             << "1"
             << "-c:a"
             << "libmp3lame"
             << "-b:a"
             << "32k"
             << "-write_xing"
             << "0" << path;
        if (QProcess::execute(QStringLiteral("/usr/bin/ffmpeg"), args) != 0)
            return {};
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // An authority, trusted in this test's own mount namespace only (its bundle is mounted over
    // the system's certificates), and certificates for 127.0.0.1: one it signed ("good"), one
    // it signed for another name ("wrong"), one signed by itself ("self").
    void makeCertificates() {
        m_tls = m_dir.filePath(QStringLiteral("tls"));
        const QString trusted = m_tls + QStringLiteral("/trusted");
        QVERIFY(QDir().mkpath(trusted));
        const auto openssl = [this](QStringList args) {
            QProcess process;
            process.setWorkingDirectory(m_tls);
            process.start(QStringLiteral("openssl"), args);
            return process.waitForFinished(30000) && process.exitCode() == 0;
        };
        const QStringList newKey{"-newkey", "rsa:2048", "-nodes", "-days", "2"};
        QVERIFY(openssl(QStringList{"req", "-x509"} + newKey +
                        QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-subj",
                                    "/CN=Tavrello Test Authority", "-addext",
                                    "basicConstraints=critical,CA:TRUE", "-addext",
                                    "keyUsage=critical,keyCertSign,cRLSign"}));
        for (const auto& [name, names] :
             {std::pair{"good", "IP:127.0.0.1"}, std::pair{"wrong", "DNS:elsewhere.example"}}) {
            const QString stem = QString::fromLatin1(name);
            QFile extensions(m_tls + "/" + stem + ".ext");
            QVERIFY(extensions.open(QIODevice::WriteOnly));
            extensions.write(QByteArray("subjectAltName=") + names +
                             "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
            extensions.close();
            QVERIFY(openssl(QStringList{"req"} + newKey.mid(0, 3) +
                            QStringList{"-keyout", stem + ".key", "-out", stem + ".csr", "-subj",
                                        "/CN=" + stem}));
            QVERIFY(openssl({"x509", "-req", "-in", stem + ".csr", "-CA", "ca.pem", "-CAkey",
                             "ca.key", "-CAcreateserial", "-days", "2", "-out", stem + ".pem",
                             "-extfile", stem + ".ext"}));
        }
        QVERIFY(openssl(QStringList{"req", "-x509"} + newKey +
                        QStringList{"-keyout", "self.key", "-out", "self.pem", "-subj",
                                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
        // The system's bundle (which GnuTLS, under the engine, reads) and a hashed link to the
        // authority (which OpenSSL, under Qt, looks for).
        QVERIFY(QFile::copy(m_tls + "/ca.pem", trusted + "/ca-certificates.crt"));
        QVERIFY(openssl({"rehash", trusted}));
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"--bind", trusted, "/etc/ssl/certs"}),
                 0);
    }

    QByteArray markupTitle() const { return "<img src=\"" + m_bait.toUtf8() + "\">"; }

    void newPlayer() {
        m_player = std::make_unique<MediaPlayerWidget>();
        m_statuses.clear();
        connect(m_player.get(), &MediaPlayerWidget::stateChanged, this,
                [this](const PlayerState& state) {
                    m_statuses.append(
                        {state.phase, state.generation, StatusText(state), monotonicNow()});
                });
        m_player->show();
        m_player->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_player.get()));
    }

    template <typename T> T* control(const char* name) const {
        return m_player->findChild<T*>(QLatin1StringView(name));
    }

    bool statusesSince(qsizetype from, const std::function<bool(const StatusLine&)>& test) {
        for (qsizetype i = from; i < m_statuses.size(); ++i)
            if (test(m_statuses[i]))
                return true;
        return false;
    }

    // Writes the URL property, as the window's station buttons do.
    void write(const QUrl& url) { QVERIFY(m_player->setProperty("URL", url.toString())); }

    void waitForPlaying(const QString& status) {
        QTRY_COMPARE_WITH_TIMEOUT(m_player->state().phase, PlayerPhase::Playing, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_player->statusText(), status, 5000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("STATION_NETWORK_NAMESPACE") &&
                     qEnvironmentVariableIsSet("STATION_PROBE_SOCKET"),
                 "run inside tests/station_network/run-in-network (loopback only, null sink)");
        // Every sound check below rests on the probe: it must answer from the start.
        QVERIFY2(silentNow(), "the null sink sounds before anything played");
        // The engine refuses to start under any other LC_NUMERIC.
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(m_dir.isValid());
        // ALSA reads its configuration once per process: an empty one means no ALSA device,
        // so a machine's own sound card cannot stand in when PulseAudio is taken away below.
        const QString alsa = m_dir.filePath(QStringLiteral("asound.conf"));
        QFile(alsa).open(QIODevice::WriteOnly);
        qputenv("ALSA_CONFIG_PATH", alsa.toLocal8Bit());
        qputenv("PIPEWIRE_REMOTE", "tavrello-test-none");

        const QByteArray a = makeTone(QStringLiteral("a.asf"), kToneA, "Station Seven");
        const QByteArray b = makeTone(QStringLiteral("b.asf"), kToneB, "Station Eight");
        const QByteArray c = makeTone(QStringLiteral("c.asf"), kToneC, "Station Thirteen");
        const QByteArray video =
            makeTone(QStringLiteral("video.asf"), kToneVideo, "Station Nine", true, 20);
        const QByteArray videoB =
            makeTone(QStringLiteral("video-b.asf"), kToneVideoB, "Station Eleven", true, 20);
        // A song a tone: each change of title comes with its song's sound.
        const QByteArray songs = makeMp3(QStringLiteral("songs.mp3"),
                                         {{kSongTones[0], kSongSeconds},
                                          {kSongTones[1], kSongSeconds},
                                          {kSongTones[2], kStreamSeconds - 2 * kSongSeconds}});
        // Titles of 32,000 and a million characters in the stream's tag.
        const QByteArray midTitle = makeMp3(QStringLiteral("mid-title.mp3"),
                                            {{kToneC, kStreamSeconds}}, QByteArray(32000, 'm'));
        const QByteArray longTitle = makeMp3(QStringLiteral("long-title.mp3"),
                                             {{kToneC, kStreamSeconds}}, QByteArray(1000000, 'x'));
        m_mp3 = makeMp3(QStringLiteral("c.mp3"), {{kToneC, kStreamSeconds}});
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty() && !video.isEmpty() &&
                !videoB.isEmpty() && !songs.isEmpty() && !midTitle.isEmpty() &&
                !longTitle.isEmpty() && !m_mp3.isEmpty());
        QVERIFY(m_server.listen());
        m_server.addStream(QStringLiteral("/a.asf"), a, kStreamSeconds);
        m_server.addStream(QStringLiteral("/b.asf"), b, kStreamSeconds);
        m_server.addStream(QStringLiteral("/c.asf"), c, kStreamSeconds);
        m_server.addStream(QStringLiteral("/video.asf"), video, 20);
        m_server.addStream(QStringLiteral("/video-b.asf"), videoB, 20);
        m_server.addText(QStringLiteral("/a.asx"), "video/x-ms-asf",
                         asx(m_server.url(QStringLiteral("/a.asf"))));
        m_server.addText(QStringLiteral("/b.asx"), "video/x-ms-asf",
                         asx(m_server.url(QStringLiteral("/b.asf"))));
        m_server.addText(QStringLiteral("/c.asx"), "video/x-ms-asf",
                         asx(m_server.url(QStringLiteral("/c.asf"))));
        // A playlist that comes late, and a playlist whose stream comes late to the engine
        // (not to the resolver's look at it).
        m_server.addText(QStringLiteral("/slow-playlist.asx"), "video/x-ms-asf",
                         asx(m_server.url(QStringLiteral("/a.asf"))));
        m_server.holdBack(QStringLiteral("/slow-playlist.asx"), kHeldBackMs);
        m_server.addStream(QStringLiteral("/slow/a.asf"), a, kStreamSeconds);
        m_server.holdBack(QStringLiteral("/slow/a.asf"), kHeldBackMs, "libmpv");
        m_server.addText(QStringLiteral("/slow-stream.asx"), "video/x-ms-asf",
                         asx(m_server.url(QStringLiteral("/slow/a.asf"))));
        // A stream whose server stops sending for a while, a second and a half in.
        m_server.addStream(QStringLiteral("/hiccup.asf"), a, kStreamSeconds, 0.5);
        m_server.stall(QStringLiteral("/hiccup.asf"), 1.0, 4.0);
        m_server.addText(QStringLiteral("/hiccup.asx"), "video/x-ms-asf",
                         asx(m_server.url(QStringLiteral("/hiccup.asf"))));
        // A radio whose song changes twice while it plays; it names none at first.
        m_server.addIcyStream(
            QStringLiteral("/songs.mp3"), "audio/mpeg", songs, kStreamSeconds,
            {{0, ""}, {kSongSeconds, "Second Song"}, {2 * kSongSeconds, "Third Song"}}, 800);
        m_server.addStream(QStringLiteral("/mid-title.mp3"), midTitle, kStreamSeconds, 1.0,
                           "audio/mpeg");
        m_server.addStream(QStringLiteral("/long-title.mp3"), longTitle, kStreamSeconds, 1.0,
                           "audio/mpeg");
        // A picture that names a local file, and control characters, in an ICY title.
        m_bait = m_dir.filePath(QStringLiteral("bait/radio.png"));
        QVERIFY(QDir().mkpath(QFileInfo(m_bait).path()));
        QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(m_bait));
        m_server.addIcyStream(QStringLiteral("/markup-title.mp3"), "audio/mpeg", m_mp3,
                              kStreamSeconds,
                              {{0, markupTitle() + "\a\x1b " + QByteArray(300, 'y')}});
        // What has FFmpeg open more by itself, served where the stream should be: an SDP
        // description (its RTP ports are bound on every interface), an ffconcat list naming one,
        // an HLS master playlist of 30,000 variants, a DASH manifest.
        m_server.addText(QStringLiteral("/radio.sdp"), "application/sdp", kSdp);
        m_server.addText(QStringLiteral("/radio.ffconcat"), "application/octet-stream",
                         "ffconcat version 1.0\nfile radio.sdp\n");
        QByteArray master = "#EXTM3U\n";
        for (int i = 0; i < 30000; ++i)
            master += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(32000 + i) +
                      "\nvariant-" + QByteArray::number(i) + ".m3u8\n";
        m_server.addText(QStringLiteral("/master.m3u8"), "application/vnd.apple.mpegurl", master);
        m_server.addText(QStringLiteral("/radio.mpd"), "application/dash+xml", kDashManifest);
        m_server.addSilent(QStringLiteral("/silent"));
        m_server.addSilent(QStringLiteral("/silent.asf"));
        m_server.addText(QStringLiteral("/garbage.bin"), "application/octet-stream",
                         QByteArray(8192, '\x5a') + QByteArray(8192, '\xa5'));
        m_server.addText(QStringLiteral("/empty.asx"), "video/x-ms-asf",
                         "<asx version=\"3.0\"><title>Nothing</title></asx>");
        m_server.addText(QStringLiteral("/file-ref.asx"), "video/x-ms-asf",
                         asx(QUrl(QStringLiteral("file:///etc/passwd"))));

        makeCertificates();

        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        m_refusedPort = closed.serverPort();
        closed.close();
    }

    void cleanupTestCase() {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("/etc/ssl/certs")});
    }

    void init() {
        m_server.clearRecords();
        newPlayer();
    }
    void cleanup() {
        m_player.reset();
        // The next test starts in silence.
        QVERIFY(silentAt(monotonicNow()).has_value());
    }

    // First, while no other ALSA user has read its configuration (see initTestCase).
    // The sound server goes away (its socket is no longer where it was), then comes back.
    void noSoundDeviceIsSaidAndNotPlayedSilently() {
        const QString server = qEnvironmentVariable("PULSE_SERVER");
        QVERIFY(server.startsWith(QLatin1StringView("unix:")));
        const QString socket = server.sliced(5);
        const QString away = socket + QStringLiteral(".away");
        QVERIFY(QFile::rename(socket, away));
        write(m_server.url(QStringLiteral("/a.asx")));
        QTRY_COMPARE_WITH_TIMEOUT(m_player->state().phase, PlayerPhase::Failed, 10000);
        QVERIFY(QFile::rename(away, socket));
        QCOMPARE(m_player->statusText(), QStringLiteral("No sound device available"));
        QVERIFY(!statusesSince(
            0, [](const StatusLine& line) { return line.phase == PlayerPhase::Playing; }));
        // With the sound server back, the same player plays the next write.
        const double written = monotonicNow();
        write(m_server.url(QStringLiteral("/b.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Eight"));
        QVERIFY(heardAt(kToneB, written).has_value());
    }

    void emptyBeforeTheFirstWrite() {
        const qsizetype requests = m_server.requests().size();
        QCOMPARE(m_player->url(), QString());
        QCOMPARE(m_player->state().phase, PlayerPhase::Idle);
        QCOMPARE(m_player->statusText(), QStringLiteral("Choose a station"));
        QVERIFY(!control<QAbstractButton>("playPause")->isEnabled());
        QVERIFY(!control<QAbstractButton>("stop")->isEnabled());
        QVERIFY(!control<VideoView>("video")->isVideoActive());
        QTest::qWait(300);
        QVERIFY(silentNow());
        QCOMPARE(m_server.requests().size(), requests);
    }

    void anAsxAddressPlays() {
        const double written = monotonicNow();
        write(m_server.url(QStringLiteral("/a.asx")));
        QCOMPARE(m_player->url(), m_server.url(QStringLiteral("/a.asx")).toString());
        QCOMPARE(m_player->statusText(), QStringLiteral("Connecting…"));
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        QVERIFY(heardAt(kToneA, written).has_value());
        QCOMPARE(soundingNow(), QList<int>{kToneA});
        QVERIFY(control<QAbstractButton>("stop")->isEnabled());
        // The status never showed the address or the file name.
        QVERIFY(!statusesSince(0, [](const StatusLine& line) {
            return line.text.contains(QLatin1StringView("asf")) ||
                   line.text.contains(QLatin1StringView("127.0.0.1"));
        }));
    }

    void aNewWriteReplacesTheOldSound() {
        write(m_server.url(QStringLiteral("/a.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        QVERIFY(heardAt(kToneA, monotonicNow()).has_value());
        // From here on every write opens in the engine not holding the old station, while the
        // other lets go of it.
        QTRY_COMPARE_WITH_TIMEOUT(m_player->runningEngines(), 2, 5000);

        const double written = monotonicNow();
        write(m_server.url(QStringLiteral("/b.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Eight"));
        QVERIFY(goneAt(kToneA, written).has_value());
        QVERIFY(heardAt(kToneB, written).has_value());
        // The two never sounded together.
        QCOMPARE(mostAtOnce(written, monotonicNow()), 1);
        QCOMPARE(soundingNow(), QList<int>{kToneB});
        QTRY_COMPARE(m_server.abandonedCount(QStringLiteral("/a.asf"), "libmpv"), 1);

        // The old sound stops at the write, not when the new address is known: here the new
        // playlist is held back, and the player falls silent while it is still connecting.
        const double slowWritten = monotonicNow();
        write(m_server.url(QStringLiteral("/slow-playlist.asx")));
        QVERIFY(silentAt(slowWritten, kHeldBackMs / 1000.0 - 0.5).has_value());
        QCOMPARE(m_player->state().phase, PlayerPhase::Connecting);
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        write(m_server.url(QStringLiteral("/b.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Eight"));

        // The same address again restarts it: a new request to its server.
        const int requests = m_server.requestCount(QStringLiteral("/b.asf"));
        const quint64 generation = m_player->state().generation;
        write(m_server.url(QStringLiteral("/b.asx")));
        QCOMPARE(m_player->state().generation, generation + 1);
        waitForPlaying(QStringLiteral("Playing: Station Eight"));
        QVERIFY(m_server.requestCount(QStringLiteral("/b.asf")) > requests);
        // No write in all this let two stations sound together, and only the last one's
        // stream is still open.
        QCOMPARE(mostAtOnce(written, monotonicNow()), 1);
        QTRY_COMPARE(m_server.openConnections(), 1);
    }

    // Clicks faster than a station can open: each write abandons the one before, whichever
    // engine holds it, and the last station plays alone. The last is a station none of the
    // writes before named, so a player that let any of them go unheeded ends elsewhere.
    void fiveWritesWithinASecondEndWithTheLastAlone() {
        write(m_server.url(QStringLiteral("/b.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Eight"));
        QTRY_COMPARE_WITH_TIMEOUT(m_player->runningEngines(), 2, 5000);

        const quint64 before = m_player->state().generation;
        const double first = monotonicNow();
        for (const char* path : {"/a.asx", "/video.asf", "/b.asx", "/video.asf", "/c.asx"}) {
            write(m_server.url(QLatin1StringView(path)));
            QTest::qWait(200);
        }
        // Each write was taken as a new address.
        QCOMPARE(m_player->state().generation, before + 5);
        waitForPlaying(QStringLiteral("Playing: Station Thirteen"));
        QVERIFY(heardAt(kToneC, first).has_value());
        QCOMPARE(soundingNow(), QList<int>{kToneC});
        // Long after, still the last one alone: nothing opened before it comes back.
        QTest::qWait(1500);
        QCOMPARE(soundingNow(), QList<int>{kToneC});
        QCOMPARE(m_player->state().generation, before + 5);
        QCOMPARE(mostAtOnce(first, monotonicNow()), 1);
        QTRY_COMPARE(m_server.openConnections(), 1);
        QVERIFY(!control<VideoView>("video")->isVideoActive());
    }

    void failuresAreToldApartAndTheNextWritePlays_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("status");
        const QString refused = QStringLiteral("127.0.0.1:%1").arg(m_refusedPort);
        const QString served = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
        struct Row {
            const char* name;
            QString address;
            const char* status;
        };
        const Row rows[] = {
            {"refused, found by the resolver", "http://" + refused + "/live.asf",
             "Connection refused"},
            {"refused, found by the engine", "mmsh://" + refused + "/live", "Connection refused"},
            {"unknown host, found by the engine", "mmsh://unknown-station.example/live",
             "Server not found"},
            {"HTTP error", "http://" + served + "/missing.asf", "Server error (HTTP 404)"},
            {"not a stream", "http://" + served + "/garbage.bin", "Format not supported"},
            {"empty playlist", "http://" + served + "/empty.asx", "Playlist is empty"},
            {"playlist leading to a local file", "http://" + served + "/file-ref.asx",
             "Address not allowed"},
            // Every transport of an mms:// address is tried, and each one times out.
            {"no answer on any transport", "mms://" + served + "/silent", "Connection timed out"},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.address << QString::fromUtf8(row.status);
    }
    void failuresAreToldApartAndTheNextWritePlays() {
        QFETCH(QString, address);
        QFETCH(QString, status);
        write(QUrl(address));
        QTRY_COMPARE_WITH_TIMEOUT(m_player->state().phase, PlayerPhase::Failed, 20000);
        QCOMPARE(m_player->statusText(), status);
        QVERIFY(silentNow());
        // Still usable: the next write plays.
        const double written = monotonicNow();
        write(m_server.url(QStringLiteral("/b.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Eight"));
        QVERIFY(heardAt(kToneB, written).has_value());
    }

    // Whatever form of loadfile a version of the engine's library reads, one it refuses must
    // end in a failure said at once, not in the open deadline's "Connection timed out".
    void aLoadTheEngineRefusesFailsAtOnce() {
        static MpvApi refusing;
        bool loaded = false;
        QObject receiver;
        StartLoadingMpv();
        WhenMpvLoaded(&receiver, [&](const MpvApi* api) {
            QVERIFY(api);
            refusing = *api;
            refusing.commandNodeAsync = [](mpv_handle*, uint64_t, mpv_node*) {
                return int(MPV_ERROR_INVALID_PARAMETER);
            };
            loaded = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
        EnginePair engines(&refusing, nullptr);
        QSignalSpy running(&engines, &EnginePair::engineRunning);
        QVERIFY(running.wait(10000));
        QSignalSpy ended(&engines, &EnginePair::fileEnded);

        engines.open(m_server.url(QStringLiteral("/a.asf")), 5000, 1);
        QTRY_COMPARE(ended.size(), 1);
        const auto end = ended.at(0).at(1).value<FileEnd>();
        QCOMPARE(end.reason, FileEnd::Reason::Failed);
        QCOMPARE(StatusText({PlayerPhase::Failed, 0, 0, 0, 0, {}, end.failure}),
                 QStringLiteral("Cannot play this station"));
    }

    // Whatever reaches the engine, it opens no listener and no local socket: the player hands
    // it streams only, and FFmpeg is held to the transports of the schemes the player follows.
    void theEngineOpensOnlyTheTransportsItNeeds_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("an srt listener") << QStringLiteral("srt://127.0.0.1:19351?mode=listener");
        QTest::newRow("a local socket") << "unix://" + m_dir.filePath(QStringLiteral("bait.sock"));
    }
    void theEngineOpensOnlyTheTransportsItNeeds() {
        QFETCH(QString, address);
        QLocalServer bait;
        QVERIFY(bait.listen(m_dir.filePath(QStringLiteral("bait.sock"))));
        StartLoadingMpv();
        MpvEngine engine(nullptr);
        QSignalSpy ended(&engine, &MpvEngine::fileEnded);
        QSignalSpy started(&engine, &MpvEngine::playbackStarted);
        bool listened = false;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] { listened |= boundToUdp(19351); });
        look.start(5);
        engine.open(QUrl(address), 5000, 1);
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        look.stop();
        QCOMPARE(ended.at(0).at(1).value<FileEnd>().reason, FileEnd::Reason::Failed);
        QCOMPARE(started.size(), 0);
        QVERIFY2(!listened, "the engine took a UDP port");
        QVERIFY2(!bait.hasPendingConnections(), "the engine connected to a local socket");
    }

    // Whatever is served where the stream should be, the engine reads only the formats stations
    // send: a description or list that would have FFmpeg open more by itself is refused as it
    // is, with no port bound, nothing more asked of any server, and a status that says so.
    void theEngineReadsOnlyTheFormatsStationsSend_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("an SDP description") << QStringLiteral("/radio.sdp");
        QTest::newRow("an ffconcat list naming one") << QStringLiteral("/radio.ffconcat");
        QTest::newRow("an HLS master playlist of 30,000 variants")
            << QStringLiteral("/master.m3u8");
        QTest::newRow("a DASH manifest") << QStringLiteral("/radio.mpd");
    }
    void theEngineReadsOnlyTheFormatsStationsSend() {
        QFETCH(QString, path);
        StartLoadingMpv();
        MpvEngine engine(nullptr);
        QSignalSpy ended(&engine, &MpvEngine::fileEnded);
        QSignalSpy started(&engine, &MpvEngine::playbackStarted);
        QTRY_VERIFY_WITH_TIMEOUT(engine.handle(), 10000);
        const QSet<int> listening = listeningTcpPorts();
        const QSet<int> bound = boundUdpPorts();
        QSet<int> newlyListening;
        QSet<int> newlyBound;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            newlyListening += listeningTcpPorts() - listening;
            newlyBound += boundUdpPorts() - bound;
        });
        look.start(5);
        const qint64 residentBefore = residentKiB();
        GuiProbe gui;
        engine.open(m_server.url(path), 5000, 1);
        // It ends at once; a stream left open would end at its read timeout.
        const bool endedInTime = QTest::qWaitFor([&] { return !ended.isEmpty(); }, 15000);
        // Time for a listener or a next request to show, were there one.
        QTest::qWait(500);
        look.stop();
        const auto listed = [](const QSet<int>& ports) {
            QStringList list;
            for (const int port : ports)
                list << QString::number(port);
            return list.join(u' ');
        };
        qInfo("%s: %lld requests, resident memory %+lld KiB, the GUI thread's longest wait "
              "%lld ms, UDP ports bound: [%s]",
              qPrintable(path), qint64(m_server.requests().size()), residentKiB() - residentBefore,
              gui.worstWaitMs(), qPrintable(listed(newlyBound)));
        QVERIFY2(newlyBound.isEmpty(), "the engine bound a UDP port");
        QVERIFY2(newlyListening.isEmpty(), "the engine listened on a TCP port");
        for (const StreamTestServer::Request& request : m_server.requests())
            QCOMPARE(request.path, path);
        QVERIFY(m_server.requestCount(path) <= 2);
        QVERIFY2(endedInTime, "the engine went on with it");
        QCOMPARE(ended.size(), 1);
        const FileEnd end = ended.at(0).at(1).value<FileEnd>();
        QCOMPARE(end.reason, FileEnd::Reason::Failed);
        QCOMPARE(end.failure.kind, FailureKind::FormatNotSupported);
        QCOMPARE(started.size(), 0);
    }

    // A secure stream plays when its certificate comes from an authority the system trusts and
    // names the stream's host; one signed by itself, or for another name, is not trusted: the
    // engine asks that server nothing, and says why.
    void aSecureStreamNeedsATrustedCertificateForItsHost_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("plays");
        QTest::newRow("from a trusted authority, for its address")
            << QStringLiteral("good") << true;
        QTest::newRow("from a trusted authority, for another name")
            << QStringLiteral("wrong") << false;
        QTest::newRow("signed by itself, for its address") << QStringLiteral("self") << false;
    }
    void aSecureStreamNeedsATrustedCertificateForItsHost() {
        QFETCH(QString, certificate);
        QFETCH(bool, plays);
        const auto read = [this](const QString& name) {
            QFile file(m_tls + "/" + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        StreamTestServer secure;
        QVERIFY(secure.useTls(read(certificate + ".pem"), read(certificate + ".key")));
        QVERIFY(secure.listen());
        secure.addStream(QStringLiteral("/secure.mp3"), m_mp3, kStreamSeconds, 1.0, "audio/mpeg");
        // FFmpeg's lines (why TLS failed among them) reach only one engine in the process, the
        // first there was: this one, alone in this process (the player's engines are in its
        // host), takes them and notes them as the engine pair does.
        StartLoadingMpv();
        MpvEngine engine(nullptr);
        connect(&engine, &MpvEngine::libraryLogLine, &engine, &MpvEngine::noteLogLine);
        QSignalSpy ended(&engine, &MpvEngine::fileEnded);
        QSignalSpy started(&engine, &MpvEngine::playbackStarted);
        const double opened = monotonicNow();
        engine.open(secure.url(QStringLiteral("/secure.mp3"), QStringLiteral("https")), 5000, 1);
        if (plays) {
            QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
            QVERIFY(heardAt(kToneC, opened).has_value());
            QCOMPARE(ended.size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        const FileEnd end = ended.at(0).at(1).value<FileEnd>();
        QCOMPARE(end.reason, FileEnd::Reason::Failed);
        QCOMPARE(FailureText(end.failure), QStringLiteral("Certificate not trusted"));
        QCOMPARE(started.size(), 0);
        QCOMPARE(secure.requests().size(), 0);
    }

    // An RTSP server (the third transport an mms:// address rolls over to) is asked for its RTP
    // inside the RTSP connection, never over UDP: the engine binds no port for it.
    void rtspCarriesItsRtpOverTcpOnly() {
        QTcpServer rtsp;
        QVERIFY(rtsp.listen(QHostAddress::LocalHost));
        QByteArrayList transports;
        connect(&rtsp, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* client = rtsp.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, client,
                    [&transports, client, pending = QByteArray()]() mutable {
                        pending += client->readAll();
                        qsizetype end;
                        while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
                            const QByteArray request = pending.left(end);
                            pending.remove(0, end + 4);
                            QByteArray cseq = "0";
                            QByteArray transport;
                            for (const QByteArray& line : request.split('\n')) {
                                if (line.toLower().startsWith("cseq:"))
                                    cseq = line.mid(5).trimmed();
                                if (line.toLower().startsWith("transport:"))
                                    transport = line.mid(10).trimmed();
                            }
                            QByteArray answer = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
                            if (request.startsWith("OPTIONS"))
                                answer +=
                                    "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
                            else if (request.startsWith("DESCRIBE"))
                                answer += "Content-Type: application/sdp\r\nContent-Length: " +
                                          QByteArray::number(qstrlen(kRtspSdp)) + "\r\n\r\n" +
                                          kRtspSdp;
                            else if (request.startsWith("SETUP")) {
                                transports << transport;
                                answer += "Session: 1\r\nTransport: " + transport + "\r\n\r\n";
                            } else
                                answer += "Session: 1\r\n\r\n";
                            client->write(answer);
                        }
                    });
        });
        StartLoadingMpv();
        MpvEngine engine(nullptr);
        const QSet<int> bound = boundUdpPorts();
        QSet<int> newlyBound;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] { newlyBound += boundUdpPorts() - bound; });
        look.start(5);
        engine.open(QUrl(QStringLiteral("rtsp://127.0.0.1:%1/radio").arg(rtsp.serverPort())), 5000,
                    1);
        QTRY_VERIFY_WITH_TIMEOUT(!transports.isEmpty(), 10000);
        QTest::qWait(500);
        look.stop();
        engine.stop();
        for (const QByteArray& transport : transports)
            QVERIFY2(transport.startsWith("RTP/AVP/TCP;") && !transport.contains("client_port"),
                     transport.constData());
        QVERIFY2(newlyBound.isEmpty(), "the engine bound a UDP port");
    }

    void aWriteWhileOpeningAbandonsTheOldAddress_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("heldPath");
        QTest::newRow("while its playlist is fetched")
            << QStringLiteral("/slow-playlist.asx") << QStringLiteral("/slow-playlist.asx");
        QTest::newRow("while the engine opens its stream")
            << QStringLiteral("/slow-stream.asx") << QStringLiteral("/slow/a.asf");
    }
    void aWriteWhileOpeningAbandonsTheOldAddress() {
        QFETCH(QString, first);
        QFETCH(QString, heldPath);
        // The held stream is looked at by the resolver first; what counts is the engine's
        // request of it.
        const QByteArray agent = heldPath == QStringLiteral("/slow/a.asf") ? "libmpv" : "";
        const auto asked = [&] {
            for (const StreamTestServer::Request& request : m_server.requests())
                if (request.path == heldPath && request.userAgent.startsWith(agent))
                    return true;
            return false;
        };
        write(m_server.url(first));
        QTRY_VERIFY(asked());
        QCOMPARE(m_player->state().phase, PlayerPhase::Connecting);

        const qsizetype from = m_statuses.size();
        const quint64 generation = m_player->state().generation + 1;
        const double written = monotonicNow();
        write(m_server.url(QStringLiteral("/b.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Eight"));
        // Past the time the old address would have answered: still the new one, alone.
        QTest::qWait(kHeldBackMs + 500);
        QCOMPARE(m_player->state().phase, PlayerPhase::Playing);
        QCOMPARE(m_player->statusText(), QStringLiteral("Playing: Station Eight"));
        QVERIFY(!statusesSince(from, [&](const StatusLine& line) {
            return line.generation != generation || line.phase == PlayerPhase::Failed ||
                   line.text.contains(QLatin1StringView("Seven"));
        }));
        QCOMPARE(soundingNow(), QList<int>{kToneB});
        QCOMPARE(mostAtOnce(written, monotonicNow()), 1);
        QCOMPARE(m_server.abandonedCount(heldPath, agent), 1);
    }

    // A radio names the song on air as it changes, in the stream: the status line follows each
    // change within a second of the new song's sound.
    void theTitleFollowsEverySongChange() {
        const double written = monotonicNow();
        write(m_server.url(QStringLiteral("/songs.mp3")));
        // The server's own name, until it names a song.
        waitForPlaying(QStringLiteral("Playing: Test Radio"));
        QVERIFY(heardAt(kSongTones[0], written).has_value());
        for (const auto& [tone, song] : {std::pair{kSongTones[1], QStringLiteral("Second Song")},
                                         std::pair{kSongTones[2], QStringLiteral("Third Song")}}) {
            const ProbeMoment heard = heardAt(tone, written, 15);
            QVERIFY2(heard.has_value(), qPrintable(song));
            const QString status = QStringLiteral("Playing: ") + song;
            QTRY_COMPARE_WITH_TIMEOUT(m_player->statusText(), status, 5000);
            const auto shown =
                std::find_if(m_statuses.cbegin(), m_statuses.cend(),
                             [&](const StatusLine& line) { return line.text == status; });
            QVERIFY(shown != m_statuses.cend());
            qInfo("\"%s\" shown %+.2f s from its sound", qPrintable(song), shown->at - *heard);
            QVERIFY2(std::abs(shown->at - *heard) < 1.0, qPrintable(song));
        }
    }

    // However a station names itself, in the stream's tags or in band, the status line holds
    // at most a title's worth of it (256 characters), as plain text without control
    // characters; its tool-tip shows the whole line, loads nothing the title names, and the
    // window never waits on the title's length.
    void aStationsTitleIsPlainTextOfBoundedLength_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title"); // as the status line shows it
        const QChar ellipsis(0x2026);
        QTest::newRow("32,000 characters in the stream's tag")
            << QStringLiteral("/mid-title.mp3") << QString(255, u'm') + ellipsis;
        QTest::newRow("a million characters in the stream's tag")
            << QStringLiteral("/long-title.mp3") << QString(255, u'x') + ellipsis;
        const QString picture = QString::fromUtf8(markupTitle());
        QTest::newRow("a picture of a local file, and control characters")
            << QStringLiteral("/markup-title.mp3")
            << picture + " " + QString(254 - picture.size(), u'y') + ellipsis;
    }
    void aStationsTitleIsPlainTextOfBoundedLength() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        FolderWatch bait(QFileInfo(m_bait).path());
        QVERIFY(bait.watching());
        const qint64 residentBefore = residentKiB();
        GuiProbe gui;
        write(m_server.url(path));
        const QString status = QStringLiteral("Playing: ") + title;
        // Once the title has come (whatever the line makes of it)...
        QTRY_VERIFY_WITH_TIMEOUT(m_player->statusText().startsWith(status.left(20)), 10000);
        QVERIFY(heardAt(kToneC, monotonicNow()).has_value());
        // ...the mouse rests on the status line, which is cut: its tool-tip has all of it.
        auto* line = control<QLabel>("status");
        const QPoint at = line->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, line->mapToGlobal(at));
        QApplication::sendEvent(line, &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == u"qtooltip_label" && widget->isVisible())
                widget->grab(); // laid out and painted now
        const QString tip = QToolTip::text();
        QToolTip::hideText();
        qInfo("%s: the GUI thread handled every posted event within %lld ms; resident memory "
              "%+lld KiB",
              qPrintable(path), gui.worstWaitMs(), residentKiB() - residentBefore);
        QVERIFY(gui.worstWaitMs() <= kFrozenAfterMs * timeScale());
        QVERIFY2(!bait.touched(), "a file a station's title named was opened");
        QCOMPARE(m_player->statusText(), status);
        QVERIFY(line->text() != status);
        QTextDocument shown;
        shown.setHtml(tip);
        QCOMPARE(shown.toPlainText(), status);
    }

    void aStalledStreamBuffersAndPlaysOn() {
        write(m_server.url(QStringLiteral("/hiccup.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        // The data runs out: the player says it waits for more, with how far it got...
        QTRY_COMPARE_WITH_TIMEOUT(m_player->state().phase, PlayerPhase::Buffering, 5000);
        QVERIFY(m_player->statusText().startsWith(QLatin1StringView("Buffering ")));
        QVERIFY(m_player->statusText().endsWith(QLatin1Char('%')));
        // ...and plays on when the server sends again.
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        // The wait counted up from nothing to full, never back.
        QList<int> percents;
        bool played = false;
        for (const StatusLine& line : std::as_const(m_statuses)) {
            played = played || line.phase == PlayerPhase::Playing;
            if (played && line.phase == PlayerPhase::Buffering)
                percents.append(line.text.sliced(10).chopped(1).toInt());
        }
        QVERIFY(percents.size() > 2);
        QCOMPARE(percents.front(), 0);
        QVERIFY(percents.back() > 50);
        QVERIFY(std::is_sorted(percents.cbegin(), percents.cend()));
        QVERIFY(heardAt(kToneA, monotonicNow()).has_value());
    }

    void pauseStopAndPlayAgain() {
        write(m_server.url(QStringLiteral("/a.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        QVERIFY(heardAt(kToneA, monotonicNow()).has_value());
        auto* playPause = control<QAbstractButton>("playPause");
        auto* stop = control<QAbstractButton>("stop");

        QTest::mouseClick(playPause, Qt::LeftButton);
        QCOMPARE(m_player->state().phase, PlayerPhase::Paused);
        QCOMPARE(m_player->statusText(), QStringLiteral("Paused"));
        QVERIFY(silentAt(monotonicNow()).has_value());

        double since = monotonicNow();
        QTest::mouseClick(playPause, Qt::LeftButton);
        QCOMPARE(m_player->state().phase, PlayerPhase::Playing);
        QVERIFY(heardAt(kToneA, since).has_value());

        QTest::mouseClick(stop, Qt::LeftButton);
        QCOMPARE(m_player->state().phase, PlayerPhase::Stopped);
        QCOMPARE(m_player->statusText(), QStringLiteral("Stopped"));
        QVERIFY(silentAt(monotonicNow()).has_value());
        QVERIFY(!stop->isEnabled());
        QTRY_COMPARE(m_server.abandonedCount(QStringLiteral("/a.asf"), "libmpv"), 1);

        // Play after stop opens the current address again.
        const int requests = m_server.requestCount(QStringLiteral("/a.asx"));
        since = monotonicNow();
        QTest::mouseClick(playPause, Qt::LeftButton);
        QCOMPARE(m_player->statusText(), QStringLiteral("Connecting…"));
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        QCOMPARE(m_server.requestCount(QStringLiteral("/a.asx")), requests + 1);
        QVERIFY(heardAt(kToneA, since).has_value());
    }

    void theControlsLieInTheVisibleBandAndWorkFromTheKeyboard() {
        QCOMPARE(m_player->size(), QSize(352, 192));
        const QRect band(0, 144, 352, 48);
        for (const char* name : {"playPause", "stop", "mute", "volume", "status"}) {
            QWidget* widget = control<QWidget>(name);
            QVERIFY2(widget, name);
            const QRect rect(widget->mapTo(m_player.get(), QPoint(0, 0)), widget->size());
            QVERIFY2(band.contains(rect), name);
            QCOMPARE(m_player->childAt(rect.center()), widget);
        }
        for (const char* name : {"playPause", "stop", "mute", "volume"})
            QCOMPARE(control<QWidget>(name)->focusPolicy(), Qt::StrongFocus);
        // Every point of the bottom band belongs to the player.
        for (int y = band.top(); y <= band.bottom(); y += 4)
            for (int x = 0; x < band.width(); x += 8) {
                QWidget* hit = m_player->childAt(x, y);
                QVERIFY(!hit || m_player->isAncestorOf(hit));
            }

        write(m_server.url(QStringLiteral("/a.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        auto* playPause = control<QAbstractButton>("playPause");
        auto* mute = control<QAbstractButton>("mute");
        auto* volume = control<QSlider>("volume");
        // Tab moves through the controls in order.
        playPause->setFocus();
        QTRY_VERIFY(playPause->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), control<QWidget>("stop"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), mute);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), volume);

        QTest::keyClick(playPause, Qt::Key_Space);
        QCOMPARE(m_player->state().phase, PlayerPhase::Paused);
        QTest::keyClick(playPause, Qt::Key_Space);
        QCOMPARE(m_player->state().phase, PlayerPhase::Playing);

        const int level = volume->value();
        QTest::keyClick(volume, Qt::Key_Left);
        QVERIFY(volume->value() < level);

        // Muting reaches the engine: the sink falls silent, and sounds again on unmute.
        QTest::keyClick(mute, Qt::Key_Space);
        QVERIFY(mute->isChecked());
        QVERIFY(silentAt(monotonicNow()).has_value());
        const double since = monotonicNow();
        QTest::keyClick(mute, Qt::Key_Space);
        QVERIFY(!mute->isChecked());
        QVERIFY(heardAt(kToneA, since).has_value());
        QCOMPARE(m_player->state().phase, PlayerPhase::Playing);

        // The player's own keys, when it has the focus itself: the same as its controls.
        m_player->setFocusPolicy(Qt::StrongFocus);
        m_player->setFocus();
        QTest::keyClick(m_player.get(), Qt::Key_Space);
        QCOMPARE(m_player->state().phase, PlayerPhase::Paused);
        QTest::keyClick(m_player.get(), Qt::Key_Space);
        QCOMPARE(m_player->state().phase, PlayerPhase::Playing);
        QTest::keyClick(m_player.get(), Qt::Key_M);
        QVERIFY(mute->isChecked());
        QTest::keyClick(m_player.get(), Qt::Key_M);
        QVERIFY(!mute->isChecked());
        const int before = volume->value();
        QTest::keyClick(m_player.get(), Qt::Key_Down);
        QCOMPARE(volume->value(), before - 5);
        QTest::keyClick(m_player.get(), Qt::Key_Up);
        QCOMPARE(volume->value(), before);
    }

    void videoIsDrawnBelowASiblingAbove() {
        // The player as in the window: a picture lies over the middle of its display area.
        m_player.reset();
        QWidget window;
        window.resize(352, 192);
        auto* player = new MediaPlayerWidget(&window);
        auto* picture = new QWidget(&window);
        picture->setGeometry(40, 0, 264, 144);
        picture->setAutoFillBackground(true);
        QPalette palette = picture->palette();
        palette.setColor(QPalette::Window, Qt::magenta);
        picture->setPalette(palette);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* view = player->findChild<VideoView*>(QStringLiteral("video"));
        // Empty: only the dark face.
        QVERIFY(brightestGrey(view->grab().toImage()) < 64);

        player->setProperty("URL", m_server.url(QStringLiteral("/video.asf")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(player->state().phase, PlayerPhase::Playing, 10000);
        QTRY_VERIFY(view->isVideoActive());
        // The test picture's bright bars come through the engine's renderer...
        QTRY_VERIFY_WITH_TIMEOUT(brightestGrey(view->grab().toImage()) > 128, 5000);
        // ...and the sibling above stays above them.
        const QImage shot = window.grab().toImage();
        QCOMPARE(shot.pixelColor(170, 70), QColor(Qt::magenta));
        QCOMPARE(shot.pixelColor(41, 1), QColor(Qt::magenta));
        // The picture fills the display area (cut, not framed), so the uncovered bands beside
        // the sibling show it rather than bars.
        for (const QRect band : {QRect(0, 0, 40, 144), QRect(304, 0, 48, 144)}) {
            QSet<QRgb> colours;
            for (int y = band.top(); y <= band.bottom(); y += 2)
                for (int x = band.left(); x <= band.right(); x += 2)
                    colours.insert(shot.pixel(x, y));
            QVERIFY2(colours.size() > 8,
                     qPrintable(QStringLiteral("%1 colours").arg(colours.size())));
        }
        QCOMPARE(player->statusText(), QStringLiteral("Playing: Station Nine"));
        QVERIFY(heardAt(kToneVideo, monotonicNow()).has_value());
    }

    // Each of the two engines draws its own pictures: the view shows those of whichever
    // opened the newest station, moving, and the empty look when that one has none. Each
    // station sounds a tone of its own, so what is heard after a write comes from the engine
    // that opened it, never from the one letting go of the station before.
    void videoShowsFromWhicheverEngineOpensIt() {
        auto* view = control<VideoView>("video");
        write(m_server.url(QStringLiteral("/a.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        QTRY_COMPARE_WITH_TIMEOUT(m_player->runningEngines(), 2, 5000);
        // Video in the second engine, another video in the first, then sound only.
        const struct {
            const char* path;
            int tone;
            const char* status;
            bool video;
        } writes[] = {
            {"/video.asf", kToneVideo, "Playing: Station Nine", true},
            {"/video-b.asf", kToneVideoB, "Playing: Station Eleven", true},
            {"/b.asx", kToneB, "Playing: Station Eight", false},
        };
        for (const auto& next : writes) {
            const double written = monotonicNow();
            write(m_server.url(QLatin1StringView(next.path)));
            waitForPlaying(QString::fromUtf8(next.status));
            QVERIFY2(heardAt(next.tone, written).has_value(), next.path);
            if (next.video) {
                QTRY_VERIFY_WITH_TIMEOUT(view->isVideoActive(), 5000);
                QTRY_VERIFY_WITH_TIMEOUT(brightestGrey(view->grab().toImage()) > 128, 5000);
                // Not a picture left from the engine before: this one moves.
                const QImage shown = view->grab().toImage();
                QTRY_VERIFY_WITH_TIMEOUT(view->grab().toImage() != shown, 5000);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(!view->isVideoActive(), 5000);
                QVERIFY(brightestGrey(view->grab().toImage()) <= 128);
            }
        }
    }

    // Closing the window destroys the player: it must come back (and fall silent) whatever the
    // engine is doing. How long it takes is measured elsewhere.
    void destroyedWhileConnecting() {
        write(m_server.url(QStringLiteral("/silent"), QStringLiteral("mmsh")));
        QTRY_VERIFY(m_server.requestCount(QStringLiteral("/silent")) > 0);
        QCOMPARE(m_player->state().phase, PlayerPhase::Connecting);
        m_player.reset();
        QTRY_COMPARE(m_server.abandonedCount(QStringLiteral("/silent")), 1);
    }
    void destroyedWhilePlaying() {
        write(m_server.url(QStringLiteral("/a.asx")));
        waitForPlaying(QStringLiteral("Playing: Station Seven"));
        QVERIFY(heardAt(kToneA, monotonicNow()).has_value());
        const double destroyed = monotonicNow();
        m_player.reset();
        QVERIFY(silentAt(destroyed).has_value());
        QTRY_COMPARE(m_server.openConnections(), 0);
    }
};

QTEST_MAIN(PlayerTest)
#include "test_player.moc"
