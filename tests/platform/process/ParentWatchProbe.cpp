// A helper that ends with the program that started it:
//   parent_watch_probe <parent pid> <report file>
// Writes "watching <its pid>" (or "not watching") and a line break into the
// report file, then waits a minute unless its parent's end ends it first.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process/ParentWatch.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    platform::ParentWatch watch(std::atoi(argv[1]));
    {
        std::ofstream report(argv[2], std::ios::trunc);
        report << (watch.watching() ? "watching " + std::to_string(::getpid()) : std::string("not watching")) << "\n";
    }
    if (!watch.watching()) return 3;
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
