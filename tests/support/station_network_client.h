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
#include <QTest>
#include <chrono>

namespace tuner::testing {

// The probe's clock: CLOCK_MONOTONIC in seconds, as Python's time.monotonic().
inline double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Asks one question of a socket of the network (named by an environment variable); answers
// its answer, empty when it could not be asked.
inline QJsonObject askNetwork(const char* socketVariable, QJsonObject question) {
    QLocalSocket socket;
    socket.connectToServer(qEnvironmentVariable(socketVariable));
    if (!socket.waitForConnected(2000))
        return {};
    socket.write(QJsonDocument(question).toJson(QJsonDocument::Compact) + '\n');
    const int waitMs = int(question.value(QStringLiteral("timeout")).toDouble(0) * 1000) + 5000;
    QElapsedTimer clock;
    clock.start();
    // The player's events keep flowing while the probe listens.
    while (!socket.canReadLine() && clock.elapsed() < waitMs) {
        socket.waitForReadyRead(0);
        QTest::qWait(10);
    }
    return QJsonDocument::fromJson(socket.readLine()).object();
}

// The probe's `result`, or an invalid value when it could not be asked or said no.
inline QJsonValue askProbe(QJsonObject question) {
    const QJsonObject answer = askNetwork("STATION_PROBE_SOCKET", std::move(question));
    if (!answer.value(QStringLiteral("ok")).toBool())
        return QJsonValue::Undefined;
    return answer.value(QStringLiteral("result"));
}

// Whether the servers did what they were told (set or clear a fault).
inline bool askControl(QJsonObject question) {
    return askNetwork("STATION_NETWORK_CONTROL", std::move(question))
        .value(QStringLiteral("ok"))
        .toBool();
}

// When `entry`'s tone was first heard after `since`; null when it was not within `timeout`.
inline QJsonValue heardAt(int entry, double since, double timeout = 10) {
    return askProbe(
        {{"cmd", "wait_for_tone"}, {"entry", entry}, {"since", since}, {"timeout", timeout}});
}
inline QJsonValue goneAt(int entry, double since, double timeout = 10) {
    return askProbe(
        {{"cmd", "wait_until_not"}, {"entry", entry}, {"since", since}, {"timeout", timeout}});
}
inline QJsonValue silentAt(double since, double timeout = 10) {
    return askProbe({{"cmd", "wait_for_silence"}, {"since", since}, {"timeout", timeout}});
}
inline QList<int> soundingNow() {
    QList<int> entries;
    for (const QJsonValue& entry : askProbe({{"cmd", "sounding_now"}}).toArray())
        entries.append(entry.toInt());
    return entries;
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
