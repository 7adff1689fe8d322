/*
 * Runs a child process on three scratch files and watches it by polling. runSync() writes the
 * input, starts the child, then loops: wait a moment, look for cancellation, and either collect
 * the result or check the time limit and the output size. Scratch owns the folder and files and
 * outlives the child object, because it is declared first. run() is the same loop with a stop
 * token as the cancellation test.
 */
#include "scribwell/core/LLM/Subprocess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/net/HttpClient.h"
#include "platform/process/ChildProcess.h"
#include "scribwell/core/Sessions/Uuid.h"

namespace scribwell {
namespace {

std::system_error posixError(int code, const std::string& what) {
    // Code 0 means success in an error_code, so an unknown cause is reported as a general I/O
    // error instead.
    if (code == 0) code = EIO;
    return std::system_error(code, std::generic_category(), what);
}

// The scratch of one call: a 0700 folder and three unnamed 0600 files.
// Everything is closed and removed on every way out.
struct Scratch {
    std::filesystem::path folder;
    platform::OpenFile files[3];
    int fds[3] = {-1, -1, -1};

    // A destructor doesn't run for an object whose constructor threw, so each failure in the loop
    // has to call cleanUp() itself. Removing a name right after opening leaves the file usable
    // through its descriptor and takes it out of reach by path.
    Scratch() {
        folder = platform::PrivateTemp::createDirectory("scribwell-process-");
        const platform::OpenFolder handle(folder);
        const char* names[3] = {"stdin", "stdout", "stderr"};
        for (int i = 0; i < 3; ++i) {
            files[i] = handle.openForWriting(names[i], platform::OpenFolder::Write::createNew);
            if (!files[i]) {
                const int e = files[i].errorNumber();
                cleanUp();
                throw posixError(e, "cannot create " + (folder / names[i]).string() + ": " + files[i].reason());
            }
            fds[i] = files[i].fd();
            if (int e = handle.remove(names[i])) {
                cleanUp();
                throw posixError(e, "cannot unname " + (folder / names[i]).string());
            }
        }
    }
    ~Scratch() { cleanUp(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void cleanUp() {
        for (int i = 0; i < 3; ++i) {
            files[i] = platform::OpenFile();
            fds[i] = -1;
        }
        // This also runs from the destructor, where an exception would end the program; a folder
        // that can't be removed is therefore left without a report.
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    long long size(int index) const {
        auto st = files[index].statusNow();
        // A failed status query counts as size 0 and so never triggers the output cap.
        return st ? static_cast<long long>(st->st_size) : 0;
    }

    std::string readAll(int index) {
        auto read = files[index].readFrom(0);
        if (!read) throw posixError(read.errorNumber, "cannot read the output of a child process");
        return std::move(*read.bytes);
    }

    // The child's input, read from the start.
    void writeInput(const std::string& bytes) {
        if (int e = files[0].writeAllAt(bytes, 0)) throw posixError(e, "cannot write the input of a child process");
    }
};

}  // namespace

Subprocess::Output Subprocess::runSync(const std::string& executable, const std::vector<std::string>& arguments,
                                       const std::string& input, double timeoutSeconds,
                                       const std::function<bool()>& isCancelled) {
    // The task's own cancellation (the end of the process, for work on a
    // detached thread) stops the child as well.
    const std::stop_token task = platform::currentStopToken();
    auto cancelled = [&] { return (isCancelled && isCancelled()) || task.stop_requested(); };
    Scratch scratch;
    scratch.writeInput(input);
    // Last look before the start: a call already cancelled launches no child.
    if (cancelled()) throw platform::CancelledError();

    platform::ChildProcess::Options options;
    options.folder = scratch.folder;
    std::copy(std::begin(scratch.fds), std::end(scratch.fds), options.standardStreams.begin());
    options.ownProcessGroup = true;
    platform::ChildProcess child(executable, arguments, options);
    // The steady clock doesn't jump when the system time is set, so the limit measures real
    // running time.
    const auto start = std::chrono::steady_clock::now();
    // A limit of zero or less still grants one wait of pollInterval: a child that ends within it
    // returns its output, a slower one is stopped as timed out.
    const double limit = timeoutSeconds < 0 ? 0 : timeoutSeconds;

    for (;;) {
        bool ended = child.wait(pollInterval);
        bool stopNow = cancelled();
        if (ended) {
            // Cancellation outranks a finished child: its output is dropped even when it ended by
            // itself.
            if (stopNow) throw platform::CancelledError();
            // The size is checked again after the end because a quick child can write past the cap
            // between two polls. Exactly outputLimit bytes are still accepted.
            if (scratch.size(1) + scratch.size(2) > outputLimit) throw Failure(Failure::Kind::outputTooLarge);
            Output output;
            output.status = child.status();
            output.stdoutData = scratch.readAll(1);
            output.stderrData = scratch.readAll(2);
            return output;
        }
        if (stopNow) {
            // The child is stopped before the throw, here and in the two cases below, so that it
            // is dealt with before the scratch files go.
            child.stop(terminateGrace);
            throw platform::CancelledError();
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= limit) {
            child.stop(terminateGrace);
            throw platform::NetError(platform::UrlErrorCode::timedOut, "the child process ran past its time limit");
        }
        if (scratch.size(1) + scratch.size(2) > outputLimit) {
            child.stop(terminateGrace);
            throw Failure(Failure::Kind::outputTooLarge);
        }
    }
}

Subprocess::Output Subprocess::run(const std::string& executable, const std::vector<std::string>& arguments,
                                   const std::string& input, double timeoutSeconds, std::stop_token stop) {
    // Capturing the token by reference is sound because runSync() uses the function only until it
    // returns.
    return runSync(executable, arguments, input, timeoutSeconds, [&stop] { return stop.stop_requested(); });
}

}  // namespace scribwell
