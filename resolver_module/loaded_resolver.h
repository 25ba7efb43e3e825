// The player's resolver: the one in the resolver's module (resolver_module.h), loaded when the
// window is first used or, at the latest, when the first address is to be resolved. Its signals
// and its calls are the resolver's own (resolver/stream_resolver.h). An address given while the
// module loads is resolved once it has loaded; a module that cannot load fails every address
// as an engine that stopped, and the log says why.
#pragma once

#include "playback/failure.h"
#include "playback/playback_entry.h"
#include "resolver_module/resolver_backend.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tuner {

class LoadedResolver : public QObject {
    Q_OBJECT
public:
    explicit LoadedResolver(QObject* parent = nullptr);
    ~LoadedResolver() override;

    // Starts loading the module for every resolver of the process; returns at once.
    static void prepare();

    void resolve(const QString& address);
    void cancel();

signals:
    void resolved(const QList<tuner::PlaybackEntry>& entries, bool cut);
    void failed(const tuner::Failure& failure);

private:
    // Resolves the address that waited for the module, if one still does.
    void moduleFinished();
    // A backend from the loaded module; false (and the log told once) if there is none.
    bool makeBackend();

    std::unique_ptr<ResolverBackend> m_backend;
    std::optional<QString> m_waiting;
    bool m_told = false; // the log has heard why there is no backend
};

} // namespace tuner
