// The GUI runtime on Qt Widgets: builds the window from its description, delivers control
// events to their bindings, writes control properties and opens web addresses.
#pragma once

#include "runtime/runtime_services.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class QApplication;

namespace tuner {

class QtRuntime : public RuntimeServices {
public:
    // Creates the application object and installs itself as the program's runtime.
    QtRuntime(int& argc, char** argv);
    // For an application object that exists already (tests): installs itself only.
    QtRuntime();
    ~QtRuntime() override;

    void registerCleanup(CleanupRoutine routine) override;
    void showStartupWindow(const WindowDescription& window) override;
    void runMessageLoop() override;
    [[noreturn]] void exitProgram(int exitCode) override;
    void setControlProperty(std::string_view window, std::string_view control,
                            std::string_view property, std::string_view value) override;
    void openWebAddress(std::string_view address) override;

    QWidget* window() const { return m_window; }

private:
    void prepareApplication();

    std::unique_ptr<QApplication> m_ownedApp;
    RuntimeServices* m_previousRuntime = nullptr;
    std::vector<CleanupRoutine> m_cleanups;
    QPointer<QWidget> m_window;
};

} // namespace tuner
