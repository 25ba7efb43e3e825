// Watching the tuner through a fault from inside its own process: how late the GUI thread
// handles events posted to it (a frozen window handles them late or never), and whether
// anything opened a local file that a hostile playlist named.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace tuner::testing {

// A posted event left waiting this long means the window froze: a click on it would go
// unanswered for a second. How long each fault holds the GUI thread below that is a figure
// for the bench (bench/faults.py), whose goal is far lower; a test bound that low would
// time the machine as much as the tuner.
constexpr qint64 kFrozenAfterMs = 1000;

// Slower builds (the sanitizers make everything 2-4 times slower) set TUNER_TEST_TIME_SCALE so
// that bounds meant for the normal build still tell "busy" from "frozen".
inline int timeScale() {
    return std::max(1, qEnvironmentVariableIntValue("TUNER_TEST_TIME_SCALE"));
}

// Another thread posts an event to the GUI thread every 10 ms, stamped with the time it was
// posted; the GUI thread notes how long each waited to be handled. The worst wait is how long
// the window would have ignored the user.
class GuiProbe : public QObject {
public:
    GuiProbe() {
        m_poster = std::thread([this] {
            while (!m_quit) {
                const auto posted = std::chrono::steady_clock::now();
                QMetaObject::invokeMethod(
                    this, [this, posted] { noteHandled(posted); }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~GuiProbe() override {
        m_quit = true;
        m_poster.join();
    }
    // Forgets the waits seen so far.
    void restart() { m_worstMs = 0; }
    qint64 worstWaitMs() const { return m_worstMs; }

private:
    void noteHandled(std::chrono::steady_clock::time_point posted) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - posted);
        m_worstMs = std::max<qint64>(m_worstMs, waited.count());
    }

    std::atomic_bool m_quit{false};
    std::thread m_poster;
    qint64 m_worstMs = 0;
};

// Reports every open or read of the files in one folder (and of the folder itself), by any
// process, from the moment it is made.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_watch =
                inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS);
    }
    ~FolderWatch() {
        if (m_fd >= 0)
            close(m_fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool watching() const { return m_fd >= 0 && m_watch >= 0; }
    // Whether anything was opened or read since the watch began.
    bool touched() {
        alignas(inotify_event) char events[4096];
        while (read(m_fd, events, sizeof events) > 0)
            m_touched = true;
        return m_touched;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
    bool m_touched = false;
};

} // namespace tuner::testing
