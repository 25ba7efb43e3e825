// The tuner's real window and player, built in the test's own process as the program builds
// them, with web pages recorded instead of opened, and the player's engine already running: a
// test measures the window with its player ready, not the engine's start.
#pragma once

#include "player_widget/media_player_widget.h"
#include "recording_runtime.h"
#include "shell/qt_runtime.h"
#include "window/main_window.h"

#include <QTest>
#include <QWindow>
#include <algorithm>

namespace tuner::testing {

class LiveTuner {
public:
    LiveTuner() = default;
    LiveTuner(const LiveTuner&) = delete;
    LiveTuner& operator=(const LiveTuner&) = delete;
    ~LiveTuner() { close(); }

    // Shows the window and waits for the engine; check QTest::currentTestFailed() after it.
    void open() {
        m_qt = new QtRuntime();
        m_recorder = new RecordingRuntime(m_qt);
        ShowStartupWindow(MainWindow);
        window = m_qt->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        player = window->findChild<MediaPlayerWidget*>(QStringLiteral("播放器1"));
        QVERIFY(player);
        // The engine host starts when the window is first used, and loads the engine with some
        // two hundred libraries.
        player->startEngine();
        QTRY_VERIFY_WITH_TIMEOUT(player->engineRunning(), 10000);
    }
    void close() {
        delete m_recorder;
        m_recorder = nullptr;
        delete m_qt;
        m_qt = nullptr;
        window = nullptr;
        player = nullptr;
    }

    // A real mouse click, through the window, in the middle of the control named `name`.
    void click(const QString& name) {
        QWidget* widget = window->findChild<QWidget*>(name);
        QVERIFY(widget);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->geometry().center());
    }
    bool openedWebPage() const {
        return std::ranges::any_of(m_recorder->calls, [](const RecordedCall& call) {
            return call.operation == "OpenWebAddress";
        });
    }

    QWidget* window = nullptr;
    MediaPlayerWidget* player = nullptr;

private:
    QtRuntime* m_qt = nullptr;
    RecordingRuntime* m_recorder = nullptr;
};

} // namespace tuner::testing
