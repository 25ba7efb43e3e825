// tavrello-radio: a desktop internet-radio tuner.
#include "shell/qt_runtime.h"
#include "window/start_program.h"

#include <malloc.h>

int main(int argc, char* argv[]) {
    // The media engine starts threads for every stream it opens, and the C library would give
    // many of them a memory pool of their own, each keeping what it once held. Two pools are
    // plenty for a program that mostly waits.
    mallopt(M_ARENA_MAX, 2);
    tuner::QtRuntime runtime(argc, argv);
    tuner::StartProgram();
}
