// tavrello-radio: a desktop internet-radio tuner.
#include "shell/qt_runtime.h"
#include "window/start_program.h"

#include <malloc.h>

int main(int argc, char* argv[]) {
    // The media engine starts threads for every stream it opens, and the C library would give
    // many of them a memory pool of their own, each keeping what it once held. Two pools are
    // plenty for a program that mostly waits.
    mallopt(M_ARENA_MAX, 2);
    // Left to itself, the C library raises the size above which a block gets pages of its own
    // each time such a block is freed, so the engine's large buffers (demuxer and decoder
    // buffers, one set per station) came to live in the pools instead, and what they left
    // behind stayed: idle after a few stations the tuner held 115 MB, and after switching
    // stations a few thousand times now and then 10 MB more for good. With the size fixed,
    // large buffers go back to the system as soon as they are freed: 95 MB idle, and the
    // same after the switching.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    tuner::QtRuntime runtime(argc, argv);
    tuner::StartProgram();
}
