#include "window/start_program.h"

#include "runtime/runtime_services.h"
#include "window/main_window.h"

namespace tuner {

// The program keeps no global state; these two frame it all the same, so that the place for
// it is there and the order of start-up stays fixed.
void InitGlobals() {}
void ReleaseGlobals() {}

void StartProgram() {
    InitGlobals();
    RegisterCleanup(&ReleaseGlobals);
    ShowStartupWindow(MainWindow);
    RunMessageLoop();
    ExitProgram(0);
}

} // namespace tuner
