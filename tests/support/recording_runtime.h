// A runtime for tests: records every call the program's actions make, and hands the
// window-building and property calls on to a real runtime when it is given one.
#pragma once

#include "runtime/runtime_services.h"

#include <string>
#include <vector>

namespace tuner::testing {

struct RecordedCall {
    std::string operation;
    std::vector<std::string> arguments;
    bool operator==(const RecordedCall&) const = default;
};

class RecordingRuntime : public RuntimeServices {
public:
    explicit RecordingRuntime(RuntimeServices* forwardTo = nullptr) : m_forwardTo(forwardTo) {
        m_previous = InstallRuntime(this);
    }
    ~RecordingRuntime() override { InstallRuntime(m_previous); }

    std::vector<RecordedCall> calls;
    // The routines handed to registerCleanup, in order: a call record has no room for them.
    std::vector<CleanupRoutine> cleanups;

    void registerCleanup(CleanupRoutine routine) override {
        record("RegisterCleanup", {});
        cleanups.push_back(routine);
        if (m_forwardTo)
            m_forwardTo->registerCleanup(routine);
    }
    void showStartupWindow(const WindowDescription& window) override {
        record("ShowStartupWindow", {std::string(window.name)});
        if (m_forwardTo)
            m_forwardTo->showStartupWindow(window);
    }
    void runMessageLoop() override { record("RunMessageLoop", {}); }
    [[noreturn]] void exitProgram(int exitCode) override {
        record("ExitProgram", {std::to_string(exitCode)});
        throw ExitRequested{exitCode};
    }
    void setControlProperty(std::string_view window, std::string_view control,
                            std::string_view property, std::string_view value) override {
        record("SetControlProperty", {std::string(window), std::string(control),
                                      std::string(property), std::string(value)});
        if (m_forwardTo)
            m_forwardTo->setControlProperty(window, control, property, value);
    }
    // Never forwarded: tests must not start a browser.
    void openWebAddress(std::string_view address) override {
        record("OpenWebAddress", {std::string(address)});
    }

    // Thrown by exitProgram so a test can watch StartProgram end without the process ending.
    struct ExitRequested {
        int exitCode;
    };

private:
    void record(std::string operation, std::vector<std::string> arguments) {
        calls.push_back({std::move(operation), std::move(arguments)});
    }

    RuntimeServices* m_forwardTo;
    RuntimeServices* m_previous;
};

} // namespace tuner::testing
