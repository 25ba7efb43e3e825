// The player's resolver as the program holds it: loaded from its module on a thread of its own
// (resolver_module/). An address given while the module loads is resolved once it has, and one
// cancelled or replaced meanwhile never is. The module this build made is the one loaded.
#include "resolver_module/loaded_resolver.h"
#include "resolver_module/resolver_module.h"

#include <QSignalSpy>
#include <QTest>

using namespace tuner;

namespace {

// An mms:// address resolves without the network: its transports, in the order they are tried.
QStringList Transports(const QList<PlaybackEntry>& entries) {
    QStringList addresses;
    for (const PlaybackEntry& entry : entries)
        for (const PlaybackCandidate& candidate : entry.candidates)
            addresses << candidate.url.toString();
    return addresses;
}

} // namespace

class LoadedResolverTest : public QObject {
    Q_OBJECT

private slots:
    // First in this process: the module has not been asked for before it.
    void addressesGivenWhileTheModuleLoadsAreResolvedOnceItHas() {
        QCOMPARE(ResolverModule::instance().state(), ResolverModule::State::NotLoaded);
        LoadedResolver cancelled;
        LoadedResolver replaced;
        QSignalSpy cancelledResolved(&cancelled, &LoadedResolver::resolved);
        QSignalSpy cancelledFailed(&cancelled, &LoadedResolver::failed);
        QSignalSpy replacedResolved(&replaced, &LoadedResolver::resolved);
        QSignalSpy replacedFailed(&replaced, &LoadedResolver::failed);
        QSignalSpy finished(&ResolverModule::instance(), &ResolverModule::finished);

        cancelled.resolve(QStringLiteral("mms://one.example/live"));
        cancelled.cancel();
        replaced.resolve(QStringLiteral("mms://one.example/live"));
        replaced.resolve(QStringLiteral("mms://two.example/live"));

        QTRY_COMPARE_WITH_TIMEOUT(replacedResolved.count(), 1, 20000);
        QCOMPARE(ResolverModule::instance().state(), ResolverModule::State::Loaded);
        // The loading thread tells the resolvers (queued) before it tells the spy (directly, on
        // that thread): the resolver can be done before the spy has counted, and the spy, gone
        // at the end of this function, be called after. Both wait for the thread's end.
        ResolverModule::instance().waitForLoader();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(Transports(replacedResolved.at(0).at(0).value<QList<PlaybackEntry>>()),
                 QStringList({"mmsh://two.example/live", "mmst://two.example/live",
                              "rtsp://two.example/live"}));
        QCOMPARE(replacedFailed.count(), 0);
        // The module's end reached both resolvers in the same pass of the event loop.
        QCOMPARE(cancelledResolved.count(), 0);
        QCOMPARE(cancelledFailed.count(), 0);
    }

    // Once loaded, a resolver resolves as the module's own does, failures included.
    void aLoadedModuleResolvesAtOnce() {
        LoadedResolver resolver;
        QSignalSpy resolved(&resolver, &LoadedResolver::resolved);
        QSignalSpy failed(&resolver, &LoadedResolver::failed);
        resolver.resolve(QStringLiteral("mms://three.example/live"));
        QTRY_COMPARE(resolved.count(), 1);
        resolver.resolve(QStringLiteral("file:///etc/passwd"));
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).value<Failure>().kind, FailureKind::AddressRefused);
    }
};

QTEST_GUILESS_MAIN(LoadedResolverTest)
#include "test_loaded_resolver.moc"
