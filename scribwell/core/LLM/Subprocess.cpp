#include "scribwell/core/LLM/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/net/HttpClient.h"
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
        if (::mkdir(folder.c_str(), 0700) != 0) throw posixError(errno, "cannot create " + folder.string());
        const char* names[3] = {"stdin", "stdout", "stderr"};
        for (int i = 0; i < 3; ++i) {
            auto file = folder / names[i];
            int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

// Watches one child: ended or not, waiting at most a given time.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    }
    ~Child() {
        if (pidfd_ >= 0) ::close(pidfd_);
        if (!reaped_) {
            // Never leave a zombie or a running child behind.
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &rawStatus_, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the child has ended (and was reaped).
    bool wait(double seconds) {
        if (reaped_) return true;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (tryReap()) return true;
            auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            int ms = std::max(1, static_cast<int>(left * 1000));
            if (pidfd_ >= 0) {
                pollfd p{pidfd_, POLLIN, 0};
                ::poll(&p, 1, ms);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
            }
        }
    }

    // Terminate, a short grace, then kill; the whole process group.
    void stop() {
        if (!reaped_) {
            ::kill(-pid_, SIGTERM);
            if (!wait(Subprocess::terminateGrace)) {
                ::kill(-pid_, SIGKILL);
                while (!reaped_) wait(1);
            }
        }
        // Anything the child left running in its group goes too.
        ::kill(-pid_, SIGKILL);
    }

    int status() const {
        if (WIFEXITED(rawStatus_)) return WEXITSTATUS(rawStatus_);
        if (WIFSIGNALED(rawStatus_)) return WTERMSIG(rawStatus_);
        return rawStatus_;
    }

private:
    bool tryReap() {
        if (reaped_) return true;
        pid_t r;
        do {
            r = ::waitpid(pid_, &rawStatus_, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
        return reaped_;
    }

    pid_t pid_;
    int pidfd_ = -1;
    int rawStatus_ = 0;
    bool reaped_ = false;
};

pid_t launch(const std::string& executable, const std::vector<std::string>& arguments, const Scratch& scratch) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, scratch.fds[i], i);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.folder.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    for (const auto& [k, v] : platform::Environment::snapshot()) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + executable);
    return pid;
}

}  // namespace

Subprocess::Output Subprocess::runSync(const std::string& executable, const std::vector<std::string>& arguments,
                                       const std::string& input, double timeoutSeconds,
                                       const std::function<bool()>& isCancelled) {
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    Scratch scratch;
    writeAll(scratch.fds[0], input);
    if (cancelled()) throw platform::CancelledError();

    Child child(launch(executable, arguments, scratch));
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
            child.stop();
            throw platform::CancelledError();
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= limit) {
            child.stop();
            throw platform::NetError(platform::UrlErrorCode::timedOut, "the child process ran past its time limit");
        }
        if (scratch.size(1) + scratch.size(2) > outputLimit) {
            child.stop();
            throw Failure(Failure::Kind::outputTooLarge);
        }
    }
}

Subprocess::Output Subprocess::run(const std::string& executable, const std::vector<std::string>& arguments,
                                   const std::string& input, double timeoutSeconds, std::stop_token stop) {
    return runSync(executable, arguments, input, timeoutSeconds, [&stop] { return stop.stop_requested(); });
}

}  // namespace scribwell
