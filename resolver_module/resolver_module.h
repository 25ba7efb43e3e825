// The resolver's module (resolver_backend.h), loaded once per process on a thread of its own,
// so that neither the start-up nor the window waits for the forty-odd libraries it brings.
#pragma once

#include "resolver_module/resolver_backend.h"

#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>

namespace tuner {

class ResolverModule : public QObject {
    Q_OBJECT
public:
    enum class State { NotLoaded, Loading, Loaded, Failed };

    // The process's one module, made on the first call (on the GUI thread) and never deleted:
    // a loading thread may still finish after everything else has gone.
    static ResolverModule& instance();

    // Starts loading unless it has started; returns at once.
    void load();
    State state() const;
    // Once loaded: a new backend, or nothing if the module would not make one.
    ResolverBackend* create(ResolverEvents events) const;
    // Why loading failed, for the log.
    QString error() const;
    // Returns once the loading thread has ended, if one was started. The program's end waits
    // for it anyway (for the loader's lock); waiting for it before then keeps the thread's
    // last steps out of the way of the libraries' ends.
    void waitForLoader() const;

signals:
    // Loading ended, loaded or failed (emitted on the loading thread; connect with a context
    // object of the GUI thread).
    void finished();

private:
    ResolverModule() = default;
    void loadNow();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_loaderEnded;
    bool m_loaderDone = false;
    State m_state = State::NotLoaded;
    CreateResolverBackend m_create = nullptr;
    QString m_error;
};

} // namespace tuner
