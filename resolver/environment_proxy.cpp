/*
 * Answers each proxy query with either the one configured HTTP proxy or a direct connection. The
 * constructor parses both settings once, and queries then only read the result.
 */
#include "resolver/environment_proxy.h"

#include <QUrl>

namespace tuner {

EnvironmentProxy::EnvironmentProxy(const QByteArray& httpProxy, const QByteArray& noProxy)
    : m_proxy(QNetworkProxy::NoProxy) {
    // The engine takes only a proxy named by an http:// address; anything else means none.
    const QUrl address(QString::fromLatin1(httpProxy.trimmed()));
    if (address.scheme() == QLatin1String("http") && !address.host().isEmpty())
        m_proxy = QNetworkProxy(QNetworkProxy::HttpProxy, address.host(), quint16(address.port(80)),
                                address.userName(), address.password());
    // Entries may be separated by commas, whitespace or both: "a.com, b.com" becomes
    // "a.com,,b.com", and the empty piece is dropped.
    for (const QByteArray& entry : noProxy.simplified().replace(' ', ',').split(','))
        if (!entry.isEmpty())
            m_direct.append(entry.toLower());
}

EnvironmentProxy* EnvironmentProxy::FromEnvironment() {
    // The caller receives a heap object and must see to its ownership.
    return new EnvironmentProxy(qgetenv("http_proxy"), qgetenv("no_proxy"));
}

QList<QNetworkProxy> EnvironmentProxy::queryProxy(const QNetworkProxyQuery& query) {
    const QString scheme = query.url().scheme();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!web || m_proxy.type() == QNetworkProxy::NoProxy ||
        ReachedDirectly(m_direct, query.peerHostName()))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return {m_proxy};
}

bool ReachedDirectly(const QList<QByteArray>& noProxyEntries, const QString& host) {
    const QByteArray name = host.toLower().toUtf8();
    for (QByteArray entry : noProxyEntries) {
        if (entry == "*")
            return true;
        if (entry.startsWith('.'))
            entry.remove(0, 1);
        // An entry of "." is empty by now; it would count as a suffix of every name and push the
        // index below past the end.
        if (entry.isEmpty())
            continue;
        // The character before the suffix must be a dot: for "example.com", "radio.example.com"
        // has one at index 5, while "badexample.com" has 'd' at index 2.
        if (name == entry ||
            (name.endsWith(entry) && name.at(name.size() - entry.size() - 1) == '.'))
            return true;
    }
    return false;
}

} // namespace tuner
