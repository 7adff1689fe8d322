#pragma once
// A private sound server for one test (or one test suite), anonymous access
// on a socket in its own temporary folder, with a null sink "speakers" for
// the computer's sound and a source "mic" of a steady 440 Hz tone for the
// microphone. It is driven through `pactl` child processes, and stopped (by
// its pids) when the object goes away.
//
// Which server it is follows SCRIBWELL_TEST_SOUND_SERVER: PulseAudio
// (`pulseaudio`, no daemon mode) unless that says "pipewire", which runs
// PipeWire with its session manager and its PulseAudio service, all on a
// runtime folder of their own and without a session bus. PipeWire's service
// has no sine source: there "mic" (and every tone source) is a null sink's
// monitor fed by a player of the tone, remapped as a source of its own.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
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
    // Starts a player of a steady tone into `sink` (half a second queued, so
    // that a busy machine does not starve it), as a user's own music plays;
    // stop it with `stopChild`.
    pid_t playTone(const std::string& sink, double frequency) const;
    // Sends SIGTERM to a child from `spawn` and reaps it.
    static void stopChild(pid_t pid);

    enum class Kind { pulseaudio, pipewire };
    // The server the tests of this process run against.
    static Kind kind();
    // Its programs are installed.
    static bool available();

    // A source of a steady tone named `name`, as a microphone; its handle.
    // The server's own "mic" is made the same way.
    unsigned addTone(const std::string& name, double frequency) const;
    // Takes such a source away, as a microphone is unplugged.
    void removeTone(unsigned handle) const;
    // Takes the server's own "mic" away, or puts it back.
    void unplugMicrophone();
    void plugMicrophone();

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
    void launchPulseAudio(const std::vector<std::string>& modules, const std::string& defaultSource);
    void launchPipeWire(const std::vector<std::string>& modules, const std::string& defaultSource);
    // Starts a program of the server with the runtime folder as its
    // environment; its pid.
    pid_t start(const std::vector<std::string>& argv) const;
    std::string pactlAt(const std::string& address, const std::vector<std::string>& arguments) const;
    std::filesystem::path folder_;
    std::string address_;
    // The server's processes, the last one the one clients talk to.
    std::vector<pid_t> pids_;
    // Where a server still being set up takes `pactl` (PipeWire's is moved
    // to `address_` once it is).
    std::string setupAddress_;
    // A tone source made of a sink, its player and a remap: what goes with it.
    struct Tone {
        unsigned sinkModule;
        pid_t player;
    };
    mutable std::map<unsigned, Tone> tones_;
    std::optional<unsigned> micTone_;
    bool micUnplugged_ = false;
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
