// Where the engine may connect by itself: public addresses, the sound server's socket, and the
// private or local address and port that a stream it plays now names outright; never the
// listener's own machine or network by any other way in (a redirect, a second look-up, a
// server's say, a stream played before).
#include "engine/connect_policy.h"

#include <QTest>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/un.h>

using namespace tuner;

namespace {

// An address as connect() is handed it; `text` is "ADDRESS" for IPv4 or "[ADDRESS]" for IPv6.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SocketAddress Internet(const QString& text, quint16 port) {
    SocketAddress address;
    if (text.startsWith(u'[')) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, text.mid(1, text.size() - 2).toLatin1().constData(), &in6->sin6_addr);
        address.length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        inet_pton(AF_INET, text.toLatin1().constData(), &in4->sin_addr);
        address.length = sizeof(sockaddr_in);
    }
    return address;
}

} // namespace

class ConnectPolicyTest : public QObject {
    Q_OBJECT

private slots:
    void onlyHandedOverAddressesLeadInwards_data() {
        QTest::addColumn<QStringList>("handedOver");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("allowed");
        const QStringList none;
        const QStringList relay{QStringLiteral("http://localhost:7144/stream/relay.wmv")};
        const QStringList lan{QStringLiteral("mms://10.66.0.1/live")};
        const QStringList named{QStringLiteral("http://hostc.example/live.asf")};
        const QStringList ipv6{QStringLiteral("http://[fd66::1]:8080/live.asf")};
        QTest::newRow("public") << none << "192.0.2.1" << 80 << true;
        QTest::newRow("public IPv6") << none << "[2001:db8::1]" << 80 << true;
        QTest::newRow("loopback") << none << "127.0.0.1" << 80 << false;
        QTest::newRow("loopback elsewhere in 127/8") << none << "127.1.2.3" << 554 << false;
        QTest::newRow("IPv6 loopback") << none << "[::1]" << 80 << false;
        QTest::newRow("loopback written as IPv6") << none << "[::ffff:127.0.0.1]" << 80 << false;
        QTest::newRow("unspecified") << none << "0.0.0.0" << 80 << false;
        QTest::newRow("private") << none << "10.66.0.1" << 1755 << false;
        QTest::newRow("home router") << none << "192.168.1.1" << 80 << false;
        QTest::newRow("carrier-grade NAT") << none << "100.64.66.1" << 80 << false;
        QTest::newRow("cloud metadata") << none << "169.254.169.254" << 80 << false;
        QTest::newRow("unique local IPv6") << none << "[fd66::1]" << 80 << false;
        QTest::newRow("the relay, handed over") << relay << "127.0.0.1" << 7144 << true;
        QTest::newRow("the relay over IPv6") << relay << "[::1]" << 7144 << true;
        QTest::newRow("another port of the relay's machine") << relay << "127.0.0.1" << 80 << false;
        QTest::newRow("a LAN address is not the relay") << relay << "10.66.0.1" << 7144 << false;
        QTest::newRow("MMS over TCP at a LAN address") << lan << "10.66.0.1" << 1755 << true;
        QTest::newRow("MMS over HTTP, written as IPv6")
            << lan << "[::ffff:10.66.0.1]" << 80 << true;
        QTest::newRow("RTSP for MMS") << lan << "10.66.0.1" << 554 << true;
        QTest::newRow("no other port there") << lan << "10.66.0.1" << 8080 << false;
        QTest::newRow("its neighbour") << lan << "10.66.0.2" << 80 << false;
        QTest::newRow("a name is no address") << named << "127.0.0.1" << 80 << false;
        QTest::newRow("IPv6 literal handed over") << ipv6 << "[fd66::1]" << 8080 << true;
        // The playing stream and the one opening count; one handed over before them does not.
        QTest::newRow("two streams ago") << (lan + relay + named) << "10.66.0.1" << 1755 << false;
        QTest::newRow("the stream before") << (lan + relay) << "10.66.0.1" << 1755 << true;
    }
    void onlyHandedOverAddressesLeadInwards() {
        QFETCH(QStringList, handedOver);
        QFETCH(QString, target);
        QFETCH(int, port);
        QFETCH(bool, allowed);
        ConnectPolicy policy;
        for (const QString& url : handedOver)
            policy.handedOver(QUrl(url));
        const SocketAddress address = Internet(target, quint16(port));
        QCOMPARE(policy.allows(address.get(), address.length), allowed);
    }

    // Once nothing plays, no stream's address counts.
    void stoppingForgetsTheStreams() {
        ConnectPolicy policy;
        policy.handedOver(QUrl(QStringLiteral("http://localhost:7144/stream/relay.wmv")));
        const SocketAddress relay = Internet(QStringLiteral("127.0.0.1"), 7144);
        QVERIFY(policy.allows(relay.get(), relay.length));
        policy.forgetStreams();
        QVERIFY(!policy.allows(relay.get(), relay.length));
    }

    // The sound server's socket is no internet address; a cut one is refused, not guessed at.
    void otherFamiliesAndCutAddresses() {
        ConnectPolicy policy;
        sockaddr_un unixSocket{};
        unixSocket.sun_family = AF_UNIX;
        std::strcpy(unixSocket.sun_path, "/run/user/0/pulse/native");
        QVERIFY(policy.allows(reinterpret_cast<const sockaddr*>(&unixSocket), sizeof unixSocket));
        const SocketAddress cut = Internet(QStringLiteral("192.0.2.1"), 80);
        QVERIFY(!policy.allows(cut.get(), cut.length - 1));
    }
};

QTEST_GUILESS_MAIN(ConnectPolicyTest)
#include "test_connect_policy.moc"
