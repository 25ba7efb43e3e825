// tavrello-radio: a desktop internet-radio tuner.
#include "shell/qt_runtime.h"
#include "shell/start_program.h"

int main(int argc, char* argv[]) {
    tuner::QtRuntime runtime(argc, argv);
    tuner::StartProgram();
}
