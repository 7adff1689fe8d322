#include "scribwell/core/LLM/Subprocess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/net/HttpClient.h"
#include "platform/process/ChildProcess.h"
#include "scribwell/core/Sessions/Uuid.h"

namespace scribwell {
namespace {

std::system_error posixError(int code, const std::string& what) {
    if (code == 0) code = EIO;
    return std::system_error(code, std::generic_category(), what);
}

// The scratch of one call: a 0700 folder and three unnamed 0600 files.
// Everything is closed and removed on every way out.
struct Scratch {
    std::filesystem::path folder;
    int fds[3] = {-1, -1, -1};

    Scratch() {
        folder = platform::PrivateTemp::directory() / ("scribwell-process-" + newUuidText());
        if (::mkdir(folder.c_str(), platform::privateFolderMode) != 0) throw posixError(errno, "cannot create " + folder.string());
        const char* names[3] = {"stdin", "stdout", "stderr"};
        for (int i = 0; i < 3; ++i) {
            auto file = folder / names[i];
            int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, platform::privateFileMode);
            if (fd < 0) {
                int e = errno;
                cleanUp();
                throw posixError(e, "cannot create " + file.string());
            }
            fds[i] = fd;
            if (::unlink(file.c_str()) != 0) {
                int e = errno;
                cleanUp();
                throw posixError(e, "cannot unname " + file.string());
            }
        }
    }
    ~Scratch() { cleanUp(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void cleanUp() {
        for (int& fd : fds)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    long long size(int index) const {
        struct stat st {};
        if (::fstat(fds[index], &st) != 0) return 0;
        return static_cast<long long>(st.st_size);
    }

    std::string readAll(int index) const {
        std::string data;
        char buffer[65536];
        off_t offset = 0;
        for (;;) {
            ssize_t n = ::pread(fds[index], buffer, sizeof buffer, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw posixError(errno, "cannot read the output of a child process");
            }
            if (n == 0) break;
            data.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return data;
    }
};

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "cannot write the input of a child process");
        }
        done += static_cast<size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) throw posixError(errno, "cannot rewind the input of a child process");
}

}  // namespace

Subprocess::Output Subprocess::runSync(const std::string& executable, const std::vector<std::string>& arguments,
                                       const std::string& input, double timeoutSeconds,
                                       const std::function<bool()>& isCancelled) {
    // The task's own cancellation (the end of the process, for work on a
    // detached thread) stops the child as well.
    const std::stop_token task = platform::currentStopToken();
    auto cancelled = [&] { return (isCancelled && isCancelled()) || task.stop_requested(); };
    Scratch scratch;
    writeAll(scratch.fds[0], input);
    if (cancelled()) throw platform::CancelledError();

    platform::ChildProcess::Options options;
    options.folder = scratch.folder;
    std::copy(std::begin(scratch.fds), std::end(scratch.fds), options.standardStreams.begin());
    options.ownProcessGroup = true;
    platform::ChildProcess child(executable, arguments, options);
    const auto start = std::chrono::steady_clock::now();
    const double limit = timeoutSeconds < 0 ? 0 : timeoutSeconds;

    for (;;) {
        bool ended = child.wait(pollInterval);
        bool stopNow = cancelled();
        if (ended) {
            if (stopNow) throw platform::CancelledError();
            if (scratch.size(1) + scratch.size(2) > outputLimit) throw Failure(Failure::Kind::outputTooLarge);
            Output output;
            output.status = child.status();
            output.stdoutData = scratch.readAll(1);
            output.stderrData = scratch.readAll(2);
            return output;
        }
        if (stopNow) {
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
    return runSync(executable, arguments, input, timeoutSeconds, [&stop] { return stop.stop_requested(); });
}

}  // namespace scribwell
