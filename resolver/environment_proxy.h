// The proxy the playlist fetch goes through: the one the media engine takes, named in the
// environment (http_proxy, for http and https alike; no_proxy, the hosts reached directly),
// so that a playlist and the stream it names travel the same way. The desktop's proxy settings
// are not asked: on Debian 13 Qt asks them through libproxy, which at the first request sets
// up a watch of the network over the system bus, on a thread the request waits for
// (bench/README.md).
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

namespace tuner {

class EnvironmentProxy : public QNetworkProxyFactory {
public:
    // httpProxy and noProxy as the variables hold them (empty when unset).
    EnvironmentProxy(const QByteArray& httpProxy, const QByteArray& noProxy);
    // From this process's http_proxy and no_proxy.
    static EnvironmentProxy* FromEnvironment();

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

private:
    QNetworkProxy m_proxy; // NoProxy when none is named, or not an http:// one
    QList<QByteArray> m_direct;
};

// Whether `host` is one no_proxy names: "*" names every host; an entry names its host and
// every host below it ("example.com" and ".example.com" both name "radio.example.com").
bool ReachedDirectly(const QList<QByteArray>& noProxyEntries, const QString& host);

} // namespace tuner
