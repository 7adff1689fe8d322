// A recording in a child process, for the tests that kill it. Arguments: the
// recordings root and the moment at which to stop making progress:
//   "record"  start and keep recording
//   "stop"    record a while, then stop; hangs before the record is written
//   "written" record a while, then stop; hangs after the record is written,
//             before the manifest is removed
//   "asked"   record until a line comes on standard input, then stop and
//             print "stopped true" (or "false" when the record was not written)
//   "manifest" hang while the manifest is written, its temporary file made
//             and not yet in place
// Prints "started <folder>" after start, "audio" once both tracks carry
// audio, and "stopping"/"written" at the stop's moments.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "scribwell/core/Recording/RecordingSession.h"

using namespace scribwell;

namespace {
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}
[[noreturn]] void hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[2];
    auto write = [mode](const std::string& bytes, const std::filesystem::path& to) {
        if (mode == "manifest" && to.filename() == RecordingSession::manifestName) {
            // As the atomic write leaves it when killed before its rename.
            const auto temp = to.parent_path() / ("." + to.filename().string() + ".k3x9q2m7za.tmp");
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) >= 0) ::fsync(fd);
            say("manifest");
            hang();
        }
        bool record = to.filename() == "meta.json";
        if (record && mode == "stop") hang();
        RecordingSession::writeAtomically(bytes, to);
        if (record && mode == "written") {
            say("written");
            hang();
        }
    };
    MeetingContext context;
    context.title = "Crash test";
    RecordingSession session(argv[1], context, RecordingTrigger::manual, nullptr, nullptr, write);
    session.start("all");
    say("started " + session.dir().string());
    for (int i = 0; i < 500; ++i) {
        auto size = [&](const char* name) {
            std::error_code ec;
            auto n = std::filesystem::file_size(session.dir() / name, ec);
            return ec ? 0 : n;
        };
        if (size("mic.caf") > 8000 && size("system.caf") > 8000) {
            say("audio");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (mode == "asked") {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
        say(std::string("stopped ") + (session.stop("manual") ? "true" : "false"));
        return 0;
    }
    if (mode == "record") hang();
    say("stopping");
    session.stop("manual");
    say("stopped");
    return 0;
}
