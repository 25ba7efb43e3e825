// Talking to the station network from a C++ test running inside it: its tone probe (which
// station sounds) and its control socket (faults per entry). Both speak one JSON object a line.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLocalSocket>
#include <QSet>
#include <QTest>
#include <chrono>
#include <initializer_list>
#include <optional>

namespace tuner::testing {

// The probe's clock: CLOCK_MONOTONIC in seconds, as Python's time.monotonic().
inline double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long the servers' control sockets may take to answer. They answer a fault once its body
// or stream is made (megabytes of a compressed playlist, a title of a million characters):
// seconds on a busy machine, as the network's own client allows (station_network/network.py).
// Only a socket that never answers fails.
inline constexpr int kServersAnswerWithinMs = 300000;

// Asks one question of a socket of the network (named by an environment variable) and waits
// up to `waitMs` for the answer; answers it, empty when it could not be asked or none came.
inline QJsonObject askNetwork(const char* socketVariable, QJsonObject question,
                              int waitMs = kServersAnswerWithinMs) {
    QLocalSocket socket;
    socket.connectToServer(qEnvironmentVariable(socketVariable));
    if (!socket.waitForConnected(2000))
        return {};
    socket.write(QJsonDocument(question).toJson(QJsonDocument::Compact) + '\n');
    QElapsedTimer clock;
    clock.start();
    // The player's events keep flowing while the probe listens. A socket closed unanswered
    // is not waited for.
    while (!socket.canReadLine() && clock.elapsed() < waitMs &&
           socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(0);
        QTest::qWait(10);
    }
    return QJsonDocument::fromJson(socket.readLine()).object();
}

// The probe's `result`. A probe that cannot be asked, does not answer in time or says no
// fails the running test: every sound check rests on its answers, and "no answer" must never
// read as "not heard" or "silent".
inline QJsonValue askProbe(QJsonObject question) {
    const QString command = question.value(QStringLiteral("cmd")).toString();
    // The probe answers within the question's own timeout, and some moments more.
    const int waitMs = int(question.value(QStringLiteral("timeout")).toDouble(0) * 1000) + 5000;
    const QJsonObject answer = askNetwork("STATION_PROBE_SOCKET", std::move(question), waitMs);
    if (answer.value(QStringLiteral("ok")).toBool())
        return answer.value(QStringLiteral("result"));
    const QString why = answer.isEmpty()
                            ? QStringLiteral("the tone probe did not answer \"%1\"").arg(command)
                            : QStringLiteral("the tone probe refused \"%1\": %2")
                                  .arg(command, answer.value(QStringLiteral("error")).toString());
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
    else
        qWarning("%s", qPrintable(why));
    return QJsonValue::Undefined;
}

// Whether the servers did what they were told (set or clear a fault).
inline bool askControl(QJsonObject question) {
    return askNetwork("STATION_NETWORK_CONTROL", std::move(question))
        .value(QStringLiteral("ok"))
        .toBool();
}

// A moment the probe found, on its clock; empty when what was waited for did not happen
// within the timeout (or the probe did not answer, which has failed the test already).
using ProbeMoment = std::optional<double>;

inline ProbeMoment probeMoment(const QJsonValue& result) {
    return result.isDouble() ? ProbeMoment(result.toDouble()) : std::nullopt;
}

// When `entry`'s tone was first heard after `since`.
inline ProbeMoment heardAt(int entry, double since, double timeout = 10) {
    return probeMoment(askProbe(
        {{"cmd", "wait_for_tone"}, {"entry", entry}, {"since", since}, {"timeout", timeout}}));
}
// When `entry`'s tone was first no longer heard after `since`.
inline ProbeMoment goneAt(int entry, double since, double timeout = 10) {
    return probeMoment(askProbe(
        {{"cmd", "wait_until_not"}, {"entry", entry}, {"since", since}, {"timeout", timeout}}));
}
// When the sink first fell silent after `since`.
inline ProbeMoment silentAt(double since, double timeout = 10) {
    return probeMoment(
        askProbe({{"cmd", "wait_for_silence"}, {"since", since}, {"timeout", timeout}}));
}
// The entries sounding now; empty when none does.
inline QList<int> soundingNow() {
    QList<int> entries;
    for (const QJsonValue& entry : askProbe({{"cmd", "sounding_now"}}).toArray())
        entries.append(entry.toInt());
    return entries;
}
// The most stations heard together between two moments: 1 when one played at a time, 0 for
// silence, -1 when the probe did not answer.
inline int mostAtOnce(double since, double until) {
    return askProbe({{"cmd", "most_at_once"}, {"since", since}, {"until", until}}).toInt(-1);
}
// Whether the sink is silent now.
inline bool silentNow() {
    return askProbe({{"cmd", "silent"}}).toBool();
}

// The local ports of this network namespace's sockets in `tables` (/proc/net/udp, ...) whose
// state is `state` (hex, as the tables write it; empty for any).
inline QSet<int> socketPorts(std::initializer_list<const char*> tables, const QByteArray& state) {
    QSet<int> ports;
    for (const char* table : tables) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4 || !fields[1].contains(':') || fields[0] == "sl")
                continue;
            if (!state.isEmpty() && fields[3] != state)
                continue;
            ports.insert(fields[1].split(':').last().toInt(nullptr, 16));
        }
    }
    return ports;
}
// The UDP ports bound to take datagrams from anyone, and the TCP ports listened on, in this
// network namespace. A UDP socket connected to one peer (state 01) is a client's, such as a
// name lookup's asking the namespace's missing name server: only an unconnected one (state 07)
// listens.
inline QSet<int> boundUdpPorts() {
    return socketPorts({"/proc/net/udp", "/proc/net/udp6"}, "07");
}
inline QSet<int> listeningTcpPorts() {
    return socketPorts({"/proc/net/tcp", "/proc/net/tcp6"}, "0A");
}

// Whether a UDP socket of this network namespace is bound to `port` (any address): where a
// playlist's listener would show.
inline bool boundToUdp(int port) {
    const QByteArray suffix =
        QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 2 && fields[1].endsWith(suffix))
                return true;
        }
    }
    return false;
}

} // namespace tuner::testing
