#pragma once
// A private PulseAudio server for one test (or one test suite): no daemon
// mode, anonymous access on a socket in its own temporary folder, a null sink
// "speakers" for the computer's sound and a 440 Hz sine source "mic" for the
// microphone. It is driven through `pulseaudio` and `pactl` child processes,
// and stopped (by its pid) when the object goes away.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class PulseServer {
public:
    // Starts the server and waits until it answers; sets PULSE_SERVER in the
    // process environment for the life of the object (and restores it after).
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // "unix:<socket>"
    const std::string& address() const { return address_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Runs `pactl` against this server with the given arguments; its standard
    // output, trailing line feed removed. Throws when pactl fails.
    std::string pactl(const std::vector<std::string>& arguments) const;
    // `pactl load-module` with the module's arguments; the module's index.
    unsigned loadModule(const std::string& module, const std::string& arguments = {}) const;

    // Starts a child process (argv[0] looked up on PATH) that talks to this
    // server; its standard output and error go to /dev/null.
    pid_t spawn(const std::vector<std::string>& argv) const;
    // Sends SIGTERM to a child from `spawn` and reaps it.
    static void stopChild(pid_t pid);

    // A pulseaudio binary is installed.
    static bool available();

    // Ends the server at once, as a crash would (SIGKILL): its clients lose
    // their connection and everything it had loaded is gone.
    void kill();
    // Starts it again on the same socket with the modules it began with, and
    // waits until it answers. A server that is running is killed first.
    // `modules` ("module-name arguments") are loaded as well and
    // `defaultSource` is the default microphone before the server takes its
    // first client, as a desktop's sound service comes back with the devices
    // and the choice it had.
    void restart(const std::vector<std::string>& modules = {}, const std::string& defaultSource = "mic");

private:
    void launch(const std::vector<std::string>& modules = {}, const std::string& defaultSource = "mic");
    std::filesystem::path folder_;
    std::string address_;
    pid_t pid_ = -1;
    std::string previousServer_;
    bool hadPreviousServer_ = false;
};

// A test suite whose tests share one server, started before its first test
// and stopped after its last.
class PulseServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new PulseServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static inline PulseServer* server = nullptr;
};

}  // namespace testsupport
