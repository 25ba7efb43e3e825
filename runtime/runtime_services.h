// The services the program takes from its GUI runtime. The program calls these free
// functions; whichever runtime is installed (the Qt one, or a recording one in tests)
// carries them out.
#pragma once

#include "runtime/window_description.h"

#include <string_view>

namespace tuner {

using CleanupRoutine = void (*)();

class RuntimeServices {
public:
    virtual ~RuntimeServices() = default;
    virtual void registerCleanup(CleanupRoutine routine) = 0;
    virtual void showStartupWindow(const WindowDescription& window) = 0;
    virtual void runMessageLoop() = 0;
    [[noreturn]] virtual void exitProgram(int exitCode) = 0;
    virtual void setControlProperty(std::string_view window, std::string_view control,
                                    std::string_view property, std::string_view value) = 0;
    virtual void openWebAddress(std::string_view address) = 0;
};

// Makes `runtime` the one that carries out the calls below; returns the one it replaces.
RuntimeServices* InstallRuntime(RuntimeServices* runtime);

void RegisterCleanup(CleanupRoutine routine);
void ShowStartupWindow(const WindowDescription& window);
void RunMessageLoop();
[[noreturn]] void ExitProgram(int exitCode);
void SetControlProperty(std::string_view window, std::string_view control,
                        std::string_view property, std::string_view value);
void OpenWebAddress(std::string_view address);

} // namespace tuner
