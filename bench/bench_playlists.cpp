// How long the playlist reader and the resolver take over the worst bytes a server can send
// within the size a playlist may have: one huge tag, unclosed quotes, thousands of attributes,
// thousands of refs. Each shape is read (or resolved, from a server in this program on
// 127.0.0.1) a few times and the fastest time printed. Figures only, nothing asserted:
//
//   build/bench/bench_playlists [ROUNDS]
#include "playlists/playlist_reader.h"
#include "resolver/stream_resolver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

using namespace tuner;

namespace {

// Repeats `unit` (each copy made by `make(n)`) after `head` until the bytes would pass the
// size of the largest playlist read, then adds `tail`.
QByteArray Fill(const QByteArray& head, const std::function<QByteArray(int)>& make,
                const QByteArray& tail) {
    // With 8 bytes of head and units of 2 bytes, as in the one-letter M3U shape, 131,068 units
    // bring the result to 262,144 bytes. The count starts at 1 and is handed to `make`, so
    // numbered keys begin at Ref1 or File1.
    QByteArray bytes = head;
    for (int n = 1;; ++n) {
        const QByteArray unit = make(n);
        // The tail is counted before a unit is accepted, so the closing text fits within the limit
        // too. Units go in whole or not at all. The loop ends only because units have length: a
        // `make` that returned nothing would keep it running forever.
        if (bytes.size() + unit.size() + tail.size() > kMaxPlaylistBytes)
            break;
        bytes += unit;
    }
    return bytes + tail;
}

// One playlist to time. The name is more than a label: main() resolves just the shapes whose name
// contains "refs", so renaming one can add it to the second table or drop it.
struct Shape {
    const char* name;
    QByteArray bytes;
};

QList<Shape> ReaderShapes() {
    // Makes a unit maker that ignores the count. The inner lambda keeps only the pointer, so
    // `unit` must outlive it, as the string literals here do.
    const auto same = [](const char* unit) { return [unit](int) { return QByteArray(unit); }; };
    return {
        {"ASX: one tag full of a=\"\"", Fill("<asx><ref ", same(" a=\"\""), " href=x></asx>")},
        {"ASX: unclosed quotes on one line", Fill("<asx><ref href=x>", same(" b=\""), "</asx>")},
        {"ASX: unclosed quote after values holding '<'",
         Fill("<asx><ref href=x>", same("<a x=<a "), " z=\"\n</asx>")},
        {"ASX: thousands of attributes", Fill("<asx><ref ", same(" a=1"), " href=x></asx>")},
        {"ASX: unclosed comment", Fill("<asx><ref href=x><!--", same("-- -"), "")},
        {"ASX: thousands of entries, mms refs",
         Fill(
             "<asx>",
             [](int n) {
                 // The count becomes the port, so each ref is an address of its own. The remainder
                 // keeps it a valid port number however many units fit.
                 return "<entry><ref href=\"mms://10.0.0.1:" + QByteArray::number(n % 65536) +
                        "/\"/></entry>";
             },
             "</asx>")},
        // Under an mms:// base, so that resolving them asks no server.
        {"ASX: 17,000-odd relative refs under <base>",
         Fill(
             "<asx><base href=\"mms://10.0.0.1/live/\"/><entry>",
             [](int n) { return "<ref href=" + QByteArray::number(n) + ">"; }, "</entry></asx>")},
        {"[Reference]: thousands of refs", Fill(
                                               "[Reference]\r\n",
                                               [](int n) {
                                                   return "Ref" + QByteArray::number(n) +
                                                          "=mms://10.0.0.1:" +
                                                          QByteArray::number(n % 65536) + "/\r\n";
                                               },
                                               "")},
        {"[Reference]: one huge line", Fill("[Reference]\r\nRef1=", same("a"), "")},
        {"M3U: thousands of lines", Fill(
                                        "#EXTM3U\n",
                                        [](int n) {
                                            return "#EXTINF:-1,Station " + QByteArray::number(n) +
                                                   "\nhttp://10.0.0.1:" +
                                                   QByteArray::number(n % 65536) + "/\n";
                                        },
                                        "")},
        // As many entries as the bytes can spell, each a one-letter relative ref.
        {"M3U: 131,068 one-letter lines", Fill("#EXTM3U\n", same("a\n"), "")},
        {"PLS: 22,000-odd one-letter files",
         Fill(
             "[playlist]\n", [](int n) { return "File" + QByteArray::number(n) + "=a\n"; }, "")},
        {"ASX: 16,000-odd one-letter <ref>s, no <entry>",
         Fill("<asx version=\"3.0\">\n", same("<ref href=\"a\"/>\n"), "</asx>\n")},
        {"PLS: thousands of entries", Fill(
                                          "[playlist]\n",
                                          [](int n) {
                                              const QByteArray number = QByteArray::number(n);
                                              return "File" + number + "=http://10.0.0.1/" +
                                                     number + "\nTitle" + number + "=S\n";
                                          },
                                          "")},
    };
}

double FastestMs(int rounds, const std::function<void()>& run) {
    // Minus one marks that no round has run yet, and is what comes back when `rounds` is below 1.
    // The minimum is kept because other work on the machine can only add to a round's time.
    double best = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        // Nanoseconds divided down keep the fraction of a millisecond, which a short read needs.
        const double ms = timer.nsecsElapsed() / 1e6;
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

// Answers every request with the same playlist.
class PlaylistServer {
public:
    explicit PlaylistServer(QByteArray body) : m_body(std::move(body)) {
        // Both lambdas hold `this`, so the object must stay alive while connections are served.
        // The sockets belong to m_server and go with it.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The socket is deleted from the event loop, not at once, because it is still
                // emitting its own signal here.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-ms-asf\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    // The close waits until the queued bytes are written, so a large body is not
                    // cut short.
                    socket->disconnectFromHost();
                });
            }
        });
        // No port is given, so the system picks a free one and url() reads it back. A failed
        // listen ends the program, so url() is never asked for a port that does not exist.
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on 127.0.0.1");
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/list.asx").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    QByteArray m_body;
};

// Resolves the server's playlist once; the time from resolve() to the answer, and how many
// candidates came out.
double ResolveMs(const PlaylistServer& server, qsizetype& candidates) {
    // The server lives in this same thread, so the one event loop below runs both sides of the
    // exchange, and the figure includes the server's share of the work.
    StreamResolver resolver;
    QEventLoop loop;
    // Stays at -1 if resolving fails or times out, which sets those apart from an answer that
    // holds no candidates and gives 0.
    candidates = -1;
    QObject::connect(&resolver, &StreamResolver::resolved, &loop,
                     [&](const QList<PlaybackEntry>& entries) {
                         candidates = 0;
                         // Candidates are summed over the entries: two entries with three and one
                         // give 4.
                         for (const PlaybackEntry& entry : entries)
                             candidates += entry.candidates.size();
                         loop.quit();
                     });
    QObject::connect(&resolver, &StreamResolver::failed, &loop, [&] { loop.quit(); });
    // Ends the wait after two minutes if neither signal comes. With the loop as its context, the
    // shot is dropped once the loop is gone.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    resolver.resolve(server.url());
    // A quit() that came before this call would be lost, since exec() starts the loop afresh. The
    // answer therefore has to arrive from the running loop.
    loop.exec();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is no number reads as 0 and is raised to 1, so FastestMs() has at least one round
    // to time. With no argument there are three.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QUrl base(QStringLiteral("http://hosta.example/url108.asx"));

    std::printf("%-48s %9s %10s\n", "reading (fastest of rounds)", "KiB", "ms");
    for (const Shape& shape : ReaderShapes()) {
        // The result is dropped inside the timed call, so freeing it counts towards the figure as
        // well as building it.
        const double ms = FastestMs(rounds, [&] { (void)ReadPlaylist(shape.bytes, base); });
        std::printf("%-48s %9.1f %10.2f\n", shape.name, shape.bytes.size() / 1024.0, ms);
    }

    std::printf("\n%-48s %9s %10s\n", "resolving (one round)", "cands", "ms");
    for (const Shape& shape : ReaderShapes()) {
        const QByteArray name(shape.name);
        if (!name.contains("refs"))
            continue;
        // A new server for each shape, on a port of its own, closed at the end of the turn.
        PlaylistServer server(shape.bytes);
        qsizetype candidates = 0;
        const double ms = ResolveMs(server, candidates);
        std::printf("%-48s %9lld %10.2f\n", shape.name, static_cast<long long>(candidates), ms);
    }
    return 0;
}
