// Records the microphone into the file named by its argument until it is
// killed; prints "recording" once audio reaches the track.
#include <chrono>
#include <cstdio>
#include <thread>

#include "scribwell/core/Capture/MicRecorder.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    scribwell::MicRecorder recorder;
    recorder.start(argv[1], {}, [](std::exception_ptr) {});
    for (int i = 0; i < 500; ++i) {
        if (recorder.firstBufferAt().has_value()) {
            std::printf("recording\n");
            std::fflush(stdout);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
