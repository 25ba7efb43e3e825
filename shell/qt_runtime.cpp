#include "shell/qt_runtime.h"

#include "desktop_bus/session_bus.h"
#include "playback/player_translation.h"
#include "runtime/qt_text.h"
#include "shell/compositor_title_bar.h"
#include "widgets/window_builder.h"

#include <QApplication>
#include <QFontDatabase>
#include <QProcess>
#include <QString>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tuner {

namespace {

// What the environment must say before the application object reads it.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
    HoldOffSessionBusLaunch();
    LeaveTitleBarToCompositor();
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

QtRuntime::QtRuntime(int& argc, char** argv) : m_ownedApp(MakeApplication(argc, argv)) {
    SettleSessionBus();
    prepareApplication();
}

QtRuntime::QtRuntime() {
    prepareApplication();
}

QtRuntime::~QtRuntime() {
    delete m_window;
    InstallRuntime(m_previousRuntime);
}

void QtRuntime::prepareApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("tavrello-radio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRELLO_VERSION));
    // Lets the desktop match the window to its entry, and so to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrello-radio"));
    // QApplication sets the locale from the environment; the media engine parses numbers
    // with the C conventions and refuses to start under any other LC_NUMERIC.
    std::setlocale(LC_NUMERIC, "C");
    InstallPlayerTranslation();
    ApplyApplicationLook();
    m_previousRuntime = InstallRuntime(this);
}

void QtRuntime::registerCleanup(CleanupRoutine routine) {
    m_cleanups.push_back(routine);
}

void QtRuntime::showStartupWindow(const WindowDescription& window) {
    m_window = BuildWindow(window);
    if (window.visible)
        m_window->show();
    SettleTitleBar();
}

void QtRuntime::runMessageLoop() {
    QApplication::exec();
    // The window deletes itself on close, but the loop may end before that deferred
    // deletion runs; the player must be gone (and silent) before the process ends.
    delete m_window;
}

void QtRuntime::exitProgram(int exitCode) {
    for (CleanupRoutine routine : m_cleanups)
        routine();
    // On Wayland the application object is left to the end of the process: deleting it tears
    // down the connection to the compositor, which can deadlock (Qt 6.4 and 6.8: its event thread
    // waits in wl_display_read_events for a read the main thread prepared and never ends), and
    // the window's close then hangs for good (bench/README.md). Nothing of the program's own
    // lives in it by now: the window and the player are gone.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        static_cast<void>(m_ownedApp.release());
    m_ownedApp.reset();
    std::fflush(nullptr);
    std::exit(exitCode);
}

void QtRuntime::setControlProperty(std::string_view window, std::string_view control,
                                   std::string_view property, std::string_view value) {
    // The names come from the program's own tables, which are checked against the window's
    // description when they compile: a miss here is a fault of the program, said loudly.
    QObject* target = m_window && m_window->objectName() == ToQString(window)
                          ? m_window->findChild<QObject*>(ToQString(control))
                          : nullptr;
    const std::string name(property);
    if (!target || target->metaObject()->indexOfProperty(name.c_str()) < 0) {
        qCritical("No property %s of %s in window %s to write", name.c_str(),
                  qPrintable(ToQString(control)), qPrintable(ToQString(window)));
        return;
    }
    target->setProperty(name.c_str(), ToQString(value));
}

void QtRuntime::openWebAddress(std::string_view address) {
    // The desktop's standard opener, started without a shell and not waited for; the
    // address goes over as one argument, exactly as stored. A failure shows nothing in the
    // window; the log says why no page opened.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {ToQString(address)}))
        qWarning("No web page could be opened: the desktop's opener (xdg-open) did not start");
}

} // namespace tuner
