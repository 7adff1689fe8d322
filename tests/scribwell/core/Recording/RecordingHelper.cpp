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
//   "roomless" as "asked", on a disk that may have no room yet: "started"
//             once the folder is made, whatever is written into it
//   "quit"    record; on the line "stop" stop and print "stopping"; on the
//             line "quit" (with or without a stop before it) end as the
//             program does: no writer waits for room any more, the
//             recording is stopped ("app-quit") when it still runs, and once
//             the stop's writes are done (at most 60 s) print "written true"
//             (or "false", or "late" when they were not done by then) and
//             exit
//   "frozen"  record; on the line "freeze" every write into the recordings
//             root is held (as by a disk that stalls) until the line "thaw",
//             or at most 30 s; on the line "stop" stop and print "stopped"
//             once the stop returns; after the thaw print "written true" (or
//             "false") once the stop's writes are done
// Prints "started <folder>" once the start's folder and manifest are
// written, "audio" once both tracks carry more than 2000 frames of audio,
// and "stopping"/"written" at the stop's moments.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "scribwell/core/Capture/TrackWriter.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "tests/support/SyscallGate.h"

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

int record(char** argv, const std::function<bool(const std::string&)>& command) {
    std::string mode = argv[2];
    auto write = [mode](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
        if (mode == "manifest" && name == RecordingSession::manifestName) {
            // As the atomic write leaves it when killed before its rename.
            const auto temp = folder.path() / ("." + std::string(name) + ".k3x9q2m7za.tmp");
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) >= 0) ::fsync(fd);
            say("manifest");
            hang();
        }
        bool record = name == "meta.json";
        if (record && mode == "stop") hang();
        RecordingSession::writeAtomically(bytes, folder, name);
        if (record && mode == "written") {
            say("written");
            hang();
        }
    };
    MeetingContext context;
    context.title = "Crash test";
    RecordingSession session(argv[1], context, RecordingTrigger::manual, nullptr, nullptr, write);
    session.start("all");
    if (mode == "roomless") {
        // The disk may have no room for the manifest: the folder alone is
        // waited for.
        for (int i = 0; i < 3000 && !session.dir(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        say("started " + session.dir().value().string());
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
        say(std::string("stopped ") + (session.stop("manual").get() ? "true" : "false"));
        return 0;
    }
    // The folder and its manifest are written by the session's writer
    // thread: "started" means they are there.
    session.drainWrites(std::chrono::seconds(30));
    say("started " + session.dir().value().string());
    for (int i = 0; i < 500; ++i) {
        auto size = [&](const char* name) {
            std::error_code ec;
            auto n = std::filesystem::file_size(session.dir().value() / name, ec);
            return ec ? 0 : n;
        };
        // More than 2000 frames in each, header and all (at most 4 KiB, and
        // four bytes a frame of the system's two channels).
        if (size("mic.caf") > 16000 && size("system.caf") > 16000) {
            say("audio");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (mode == "frozen") {
        std::optional<std::shared_future<bool>> written;
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            const std::string text(line);
            if (text == "stop\n") {
                written = session.stop("manual");
                say("stopped");
            } else if (command(text) && written) {
                say(std::string("written ") + (written->get() ? "true" : "false"));
                return 0;
            }
        }
        return 1;
    }
    if (mode == "quit") {
        std::optional<std::shared_future<bool>> written;
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            const std::string text(line);
            if (text == "stop\n" && !written) {
                written = session.stop("manual");
                say("stopping");
            } else if (text == "quit\n") {
                TrackWriter::programEnds();
                if (!written) written = session.stop("app-quit");
                const bool done = written->wait_for(std::chrono::seconds(60)) == std::future_status::ready;
                say(std::string("written ") + (!done ? "late" : written->get() ? "true" : "false"));
                return 0;
            }
        }
        return 1;
    }
    if (mode == "asked") {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
        say(std::string("stopped ") + (session.stop("manual").get() ? "true" : "false"));
        return 0;
    }
    if (mode == "record") hang();
    say("stopping");
    session.stop("manual").get();
    say("stopped");
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (std::string(argv[2]) != "frozen") return record(argv, [](const std::string&) { return false; });
    // Every thread of the recording is started under the gate.
    const std::string under = std::filesystem::weakly_canonical(argv[1]).string() + "/";
    std::atomic<bool> frozen{false};
    std::atomic<std::chrono::steady_clock::rep> thawAt{0};
    auto command = [&](const std::string& text) {
        if (text == "freeze\n") {
            thawAt = (std::chrono::steady_clock::now() + std::chrono::seconds(30)).time_since_epoch().count();
            frozen = true;
            say("frozen");
        } else if (text == "thaw\n") {
            frozen = false;
            return true;
        }
        return false;
    };
    int status = 1;
    testsupport::SyscallGate::run(
        {SYS_write, SYS_pwrite64}, [&] { status = record(argv, command); },
        [&](const testsupport::SyscallGate::Call& call) {
            testsupport::SyscallGate::Answer answer;
            if (frozen && call.path.string().rfind(under, 0) == 0)
                answer.ready = [&] { return !frozen || std::chrono::steady_clock::now().time_since_epoch().count() >= thawAt; };
            return answer;
        });
    return status;
}
