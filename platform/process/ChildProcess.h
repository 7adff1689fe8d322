#pragma once
// One child process: started from a program file with its arguments as they
// are (no shell, no search of PATH) and the variables of the environment
// lookup, with the user's own file-creation mask (UsersFileMask.h), then
// watched until it ends. Its exit is always collected: by `wait`, by
// `release` in the background, or when the object goes, which first kills
// it (and the process group it leads).
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

class ChildProcess {
public:
    struct Options {
        // The folder it starts in; empty: this process's.
        std::filesystem::path folder;
        // Open files that become its standard input, output and error; -1
        // leaves it this process's.
        std::array<int, 3> standardStreams{-1, -1, -1};
        // It leads a process group of its own, with no signal blocked and
        // SIGPIPE, SIGTERM and SIGINT at their defaults, so that `stop` ends
        // whatever it starts too.
        bool ownProcessGroup = false;
    };

    // Throws std::system_error when it can't be started.
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }

    // True once it has ended (and was collected), waiting at most `seconds`.
    bool wait(double seconds);
    // Asks it to end (its whole group when it leads one), kills it when it
    // hasn't after `grace` seconds, and collects it; whatever it left in its
    // group is killed too.
    void stop(double grace);
    // Its exit code, or the number of the signal that ended it.
    int status() const;
    // Lets it run on without anyone waiting: its exit is collected in the
    // background when it comes.
    void release();

private:
    bool tryCollect();

    int pid_ = -1;
    int pidfd_ = -1;
    int rawStatus_ = 0;
    bool collected_ = false;
    bool ownGroup_ = false;
};

}  // namespace platform
