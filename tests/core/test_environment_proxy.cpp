// The playlist fetch's proxy follows the media engine's rule, from the environment only:
// http_proxy (an http:// address) for http and https, no_proxy's hosts and the hosts below
// them reached directly, and nothing else ever proxied.
#include "resolver/environment_proxy.h"

#include <QTest>

using namespace tuner;

// Builds a proxy factory from two values handed in as byte arrays and asks it about one address
// per row, so no row has to set an environment variable. An empty host in a row stands for a
// direct connection. The check reads the type of the single answer first, and its host and port
// only where a proxy is expected.
class EnvironmentProxyTest : public QObject {
    Q_OBJECT

private slots:
    void theProxyFollowsTheEnvironment_data() {
        QTest::addColumn<QByteArray>("httpProxy");
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("proxyHost"); // empty: reached directly
        QTest::addColumn<int>("proxyPort");

        const QByteArray proxy = "http://proxy.example:3128";
        QTest::newRow("none named")
            << QByteArray() << QByteArray() << "http://radio.example/a.asx" << QString() << 0;
        QTest::newRow("http") << proxy << QByteArray() << "http://radio.example/a.asx"
                              << "proxy.example" << 3128;
        QTest::newRow("https, as the engine's")
            << proxy << QByteArray() << "https://radio.example/a.asx"
            << "proxy.example" << 3128;
        QTest::newRow("no port: 80")
            << QByteArray("http://proxy.example") << QByteArray() << "http://radio.example/"
            << "proxy.example" << 80;
        QTest::newRow("not an http proxy")
            << QByteArray("socks5://proxy.example:1080") << QByteArray() << "http://radio.example/"
            << QString() << 0;
        QTest::newRow("no scheme") << QByteArray("proxy.example:3128") << QByteArray()
                                   << "http://radio.example/" << QString() << 0;
        QTest::newRow("not the web")
            << proxy << QByteArray() << "mms://radio.example/live" << QString() << 0;
        QTest::newRow("no_proxy names the host")
            << proxy << QByteArray("radio.example") << "http://radio.example/" << QString() << 0;
        // The list is split at commas and the space around an entry is dropped: other.test does
        // not match, example does, because radio.example ends in .example.
        QTest::newRow("no_proxy names a domain above it")
            << proxy << QByteArray("other.test, example") << "http://radio.example/" << QString()
            << 0;
        // A leading dot counts the same as none, and the case of the letters does not matter:
        // .example covers Radio.Example.
        QTest::newRow("no_proxy with a leading dot")
            << proxy << QByteArray(".example") << "http://Radio.Example/" << QString() << 0;
        // An entry has to match from the start of a label: radio.example does end in dio.example,
        // but a letter stands before it and not a dot, so the proxy stays.
        QTest::newRow("a name that only ends the same")
            << proxy << QByteArray("dio.example") << "http://radio.example/"
            << "proxy.example" << 3128;
        QTest::newRow("no_proxy *")
            << proxy << QByteArray("*") << "http://radio.example/" << QString() << 0;
        // Split up, this list holds a blank and a lone dot. Taken as an ending, either would match
        // far too much and switch the proxy off.
        QTest::newRow("an empty entry names nothing")
            << proxy << QByteArray(" , .") << "http://radio.example/"
            << "proxy.example" << 3128;
    }
    void theProxyFollowsTheEnvironment() {
        QFETCH(QByteArray, httpProxy);
        QFETCH(QByteArray, noProxy);
        QFETCH(QString, address);
        QFETCH(QString, proxyHost);
        QFETCH(int, proxyPort);
        EnvironmentProxy factory(httpProxy, noProxy);
        const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(address)));
        // The answer is a list to be tried in order. A second item would be a fallback, such as a
        // direct connection after the proxy, so exactly one is allowed.
        QCOMPARE(proxies.size(), 1);
        if (proxyHost.isEmpty()) {
            QCOMPARE(proxies.front().type(), QNetworkProxy::NoProxy);
        } else {
            QCOMPARE(proxies.front().type(), QNetworkProxy::HttpProxy);
            QCOMPARE(proxies.front().hostName(), proxyHost);
            QCOMPARE(int(proxies.front().port()), proxyPort);
        }
    }
};

QTEST_GUILESS_MAIN(EnvironmentProxyTest)
#include "test_environment_proxy.moc"
