#include "tests/support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// In a forked child: standard input, output and error on /dev/null.
void quietStandardStreams() {
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
    }
}

std::vector<char*> pointers(std::vector<std::string>& values) {
    std::vector<char*> result;
    for (auto& v : values) result.push_back(v.data());
    result.push_back(nullptr);
    return result;
}

// Runs a child to completion; its exit status and standard output.
int runCapturing(std::vector<std::string> argv, std::string& output) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    auto args = pointers(argv);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) ::dup2(devNull, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool PulseServer::available() { return ::access("/usr/bin/pulseaudio", X_OK) == 0; }

PulseServer::PulseServer() {
    std::string pattern = (fs::temp_directory_path() / "scribwell-pulse-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = buffer.data();
    fs::create_directories(folder_ / "rt");
    address_ = "unix:" + (folder_ / "pa.sock").string();
    if (const char* previous = ::getenv("PULSE_SERVER")) {
        hadPreviousServer_ = true;
        previousServer_ = previous;
    }
    ::setenv("PULSE_SERVER", address_.c_str(), 1);
    launch();
}

void PulseServer::launch(const std::vector<std::string>& modules, const std::string& defaultSource) {
    auto socket = (folder_ / "pa.sock").string();
    // The server takes no client before its devices and defaults are in
    // place: its socket is the last thing the start script loads.
    auto script = folder_ / "start.pa";
    {
        std::ofstream out(script, std::ios::trunc);
        out << "load-module module-null-sink sink_name=speakers\n"
            << "load-module module-sine-source source_name=mic frequency=440 rate=48000\n";
        for (const auto& module : modules) out << "load-module " << module << "\n";
        out << "set-default-sink speakers\n"
            << "set-default-source " << defaultSource << "\n"
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
        if (!out.flush()) throw std::runtime_error("couldn't write " + script.string());
    }
    std::vector<std::string> argv = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
        "--log-target=file:" + (folder_ / "pa.log").string(),
        "--file=" + script.string(),
    };
    auto args = pointers(argv);
    auto runtime = (folder_ / "rt").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        ::setenv("HOME", runtime.c_str(), 1);
        quietStandardStreams();
        ::execvp(args[0], args.data());
        ::_exit(127);
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string out;
        if (fs::exists(socket) && runCapturing({"pactl", "--server=" + address_, "info"}, out) == 0) break;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pulseaudio exited at start; see " + (folder_ / "pa.log").string());
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PulseServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

void PulseServer::restart(const std::vector<std::string>& modules, const std::string& defaultSource) {
    kill();
    launch(modules, defaultSource);
}

PulseServer::~PulseServer() {
    if (pid_ > 0) stopChild(pid_);
    if (hadPreviousServer_)
        ::setenv("PULSE_SERVER", previousServer_.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::string PulseServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"pactl", "--server=" + address_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    if (runCapturing(argv, output) != 0) throw std::runtime_error("pactl failed: " + arguments.front());
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

unsigned PulseServer::loadModule(const std::string& module, const std::string& arguments) const {
    std::vector<std::string> args = {"load-module", module};
    if (!arguments.empty()) {
        // pactl takes the module's arguments as separate words.
        size_t start = 0;
        while (start < arguments.size()) {
            auto end = arguments.find(' ', start);
            if (end == std::string::npos) end = arguments.size();
            if (end > start) args.push_back(arguments.substr(start, end - start));
            start = end + 1;
        }
    }
    return static_cast<unsigned>(std::stoul(pactl(args)));
}

pid_t PulseServer::spawn(const std::vector<std::string>& argv) const {
    std::vector<std::string> copy = argv;
    auto args = pointers(copy);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setenv("PULSE_SERVER", address_.c_str(), 1);
        quietStandardStreams();
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void PulseServer::stopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace testsupport
