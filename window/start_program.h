// The program's life: build and show the window, run the loop, end with exit code 0.
#pragma once

namespace tuner {

[[noreturn]] void StartProgram();
void InitGlobals();
void ReleaseGlobals();

} // namespace tuner
