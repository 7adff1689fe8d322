/*
 * Runs a private sound server, PulseAudio or PipeWire as an environment variable chooses, in child
 * processes that keep their files in a temporary folder. The constructor points this process's
 * PULSE_SERVER at a socket there and launches; a launch returns once the server answers and its
 * devices and defaults are in place. Later changes go through pactl, which uses the setup socket
 * while PipeWire is starting and the clients' address otherwise. A tone is a module and, on
 * PipeWire, a player process too. The children noted in pids_ and tones_ are ended by kill and by
 * the destructor.
 */
#include "tests/support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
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

// The pointers lead into the strings of `values`, which must outlive them and stay unchanged until
// exec; the null at the end is how execvp finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& values) {
    std::vector<char*> result;
    for (auto& v : values) result.push_back(v.data());
    result.push_back(nullptr);
    return result;
}

// Runs a child to completion; its exit status and standard output.
int runCapturing(std::vector<std::string> argv, std::string& output) {
    int pipeFds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile: a write end left open
    // in one would keep the read below from ever ending. The child's copy on descriptor 1, made by
    // dup2, lacks the flag and survives exec.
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
    // All output is read before the wait, since a child that fills the pipe would otherwise block
    // in its write and never exit. The end is seen only because the parent has closed its own
    // write end.
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A program that couldn't be run gives 127, and one ended by a signal gives -1, so neither
    // passes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Something listens on the socket at `path`.
bool socketAnswers(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path needs room for a final zero, which the zeroed struct supplies; a longer one can't
    // be connected to and counts as no answer.
    if (text.size() >= sizeof address.sun_path) return false;
    std::copy(text.begin(), text.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A socket file left by a dead server still exists but refuses the connection, so this tells
    // more than a look at the file would.
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// The session manager's settings in `folder` (its user settings, which it
// takes before the system's): no session bus, no devices of the machine,
// and nodes not suspended when idle, as the private PulseAudio keeps them.
// Its system settings less the part that needs a session bus (bluetooth's
// login watch); its main part lays out the defaults, the streams' choices
// and who may use what, and loads no device monitor.
void writeSessionManagerSettings(const fs::path& folder) {
    fs::create_directories(folder / "main.lua.d");
    fs::path system = "/etc/wireplumber/wireplumber.conf";
    // The machine's own copy under /etc goes before the one the package installs.
    if (!fs::exists(system)) system = "/usr/share/wireplumber/wireplumber.conf";
    std::ifstream in(system);
    std::ofstream settings(folder / "wireplumber.conf", std::ios::trunc);
    for (std::string line; std::getline(in, line);)
        if (line.find("bluetooth.lua") == std::string::npos) settings << line << "\n";
    std::ofstream main(folder / "main.lua.d" / "90-enable-all.lua", std::ios::trunc);
    main << "load_module(\"metadata\")\n"
         << "default_access.properties[\"enable-flatpak-portal\"] = false\n"
         << "default_access.enable()\n"
         << "device_defaults.enable()\n"
         << "stream_defaults.enable()\n";
    if (!settings.flush() || !main.flush()) throw std::runtime_error("couldn't write the session manager's settings");
}

}  // namespace

// Only the exact value "pipewire" chooses PipeWire; unset or anything else means PulseAudio. The
// variable is read anew on each call, so it must not change while a server lives.
PulseServer::Kind PulseServer::kind() {
    const char* chosen = ::getenv("SCRIBWELL_TEST_SOUND_SERVER");
    return chosen && std::string(chosen) == "pipewire" ? Kind::pipewire : Kind::pulseaudio;
}

bool PulseServer::available() {
    if (kind() == Kind::pulseaudio) return ::access("/usr/bin/pulseaudio", X_OK) == 0;
    for (const char* program : {"/usr/bin/pipewire", "/usr/bin/pipewire-pulse", "/usr/bin/wireplumber", "/usr/bin/pactl"})
        if (::access(program, X_OK) != 0) return false;
    return true;
}

PulseServer::PulseServer() {
    std::string pattern = (fs::temp_directory_path() / "scribwell-pulse-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs a writable copy that ends in a
    // zero.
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

// Forks a server process and returns its pid at once. A program that can't be run shows only
// later, as an exit the launchers notice with waitpid.
pid_t PulseServer::start(const std::vector<std::string>& argv) const {
    std::vector<std::string> copy = argv;
    auto args = pointers(copy);
    const auto runtime = folder_ / "rt";
    // On PipeWire the PulseAudio service gets rt/pulse as its runtime path, and launchPipeWire
    // waits for its socket there, as rt/pulse/native.
    const auto runtimeText = runtime.string(), config = (runtime / "config").string(), state = (runtime / "state").string(),
               data = (runtime / "data").string(), pulse = (runtime / "pulse").string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Everything the server keeps, and every socket it makes, in the
        // runtime folder; no session bus, no display.
        ::setenv("XDG_RUNTIME_DIR", runtimeText.c_str(), 1);
        ::setenv("PIPEWIRE_RUNTIME_DIR", runtimeText.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", kind() == Kind::pulseaudio ? runtimeText.c_str() : pulse.c_str(), 1);
        ::setenv("HOME", runtimeText.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        // PULSE_SERVER is set in this process by the constructor, and the server would otherwise
        // inherit its own address as one to connect to.
        for (const char* variable : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE", "PULSE_SERVER"})
            ::unsetenv(variable);
        quietStandardStreams();
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void PulseServer::launch(const std::vector<std::string>& modules, const std::string& defaultSource) {
    // A server that fails to start leaves nothing running.
    try {
        if (kind() == Kind::pipewire)
            launchPipeWire(modules, defaultSource);
        else
            launchPulseAudio(modules, defaultSource);
    } catch (...) {
        // This is the member function, which also reaps the children. Clearing setupAddress_
        // afterwards keeps later pactl calls from going to the socket of the failed start.
        kill();
        setupAddress_.clear();
        throw;
    }
}

void PulseServer::launchPulseAudio(const std::vector<std::string>& modules, const std::string& defaultSource) {
    auto socket = (folder_ / "pa.sock").string();
    // The server takes no client before its devices and defaults are in
    // place: its socket is the last thing the start script loads.
    auto script = folder_ / "start.pa";
    {
        std::ofstream out(script, std::ios::trunc);
        out << "load-module module-null-sink sink_name=speakers\n"
            << "load-module module-sine-source source_name=mic frequency=440 rate=48000\n";
        // The caller's modules load before the defaults are set, so defaultSource may name a
        // source that one of them makes.
        for (const auto& module : modules) out << "load-module " << module << "\n";
        out << "set-default-sink speakers\n"
            << "set-default-source " << defaultSource << "\n"
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
        if (!out.flush()) throw std::runtime_error("couldn't write " + script.string());
    }
    // Without daemonizing, the pid from the fork stays the server's own, so waitpid and kill reach
    // it. Turning off the idle exit keeps it running while no client is connected.
    pids_ = {start({
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
        "--log-target=file:" + (folder_ / "pa.log").string(),
        "--file=" + script.string(),
    })};
    micUnplugged_ = false;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string out;
        if (fs::exists(socket) && runCapturing({"pactl", "--server=" + address_, "info"}, out) == 0) break;
        int status = 0;
        // waitpid has reaped the process here, so its pid must leave pids_ before the throw:
        // launch then calls kill, and the system may have given that number to another process.
        if (::waitpid(pids_.back(), &status, WNOHANG) == pids_.back()) {
            pids_.clear();
            throw std::runtime_error("pulseaudio exited at start; see " + (folder_ / "pa.log").string());
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PulseServer::launchPipeWire(const std::vector<std::string>& modules, const std::string& defaultSource) {
    // The graph, its session manager (which links streams to devices and
    // keeps the defaults), and the PulseAudio service, in that order.
    const auto runtime = folder_ / "rt";
    pids_.clear();
    tones_.clear();
    micTone_.reset();
    micUnplugged_ = false;
    const auto setupSocket = runtime / "pulse" / "native";
    std::error_code ignored;
    // A start that failed before the rename at the end can leave this socket behind; usually there
    // is nothing to remove.
    fs::remove(setupSocket, ignored);
    // The waitFor calls below share this one deadline, so a slow early step leaves less time for
    // the later ones. The wait inside addTone has its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto waitFor = [&](const std::function<bool()>& ready, const char* what) {
        while (!ready()) {
            for (pid_t pid : pids_) {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    // Erasing inside the loop over pids_ is possible only because the throw leaves
                    // it at once. The reaped pid has to go, as kill signals everything still
                    // listed.
                    std::erase(pids_, pid);
                    throw std::runtime_error(std::string("the sound server exited at start: ") + what);
                }
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(std::string("the sound server did not answer: ") + what);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    writeSessionManagerSettings(runtime / "config" / "wireplumber");
    // A graph killed before leaves its socket behind: the new one's is
    // awaited, answering, before anything connects to it.
    fs::remove(runtime / "pipewire-0", ignored);
    pids_.push_back(start({"pipewire"}));
    waitFor([&] { return socketAnswers(runtime / "pipewire-0"); }, "pipewire");
    pids_.push_back(start({"wireplumber"}));
    pids_.push_back(start({"pipewire-pulse"}));
    // Set up through a socket of its own, so that no client comes before
    // the devices and the defaults are in place; then it moves to where the
    // clients look.
    setupAddress_ = "unix:" + setupSocket.string();
    waitFor([&] {
        std::string out;
        return socketAnswers(setupSocket) && runCapturing({"pactl", "--server=" + setupAddress_, "info"}, out) == 0;
    }, "pipewire-pulse");
    pactl({"load-module", "module-null-sink", "sink_name=speakers"});
    // The handle is kept for unplugMicrophone, which needs it to take away the player and the sink
    // along with the source.
    micTone_ = addTone("mic", 440);
    for (const auto& module : modules) {
        // Each word must reach pactl as an argument of its own: "module-null-sink sink_name=x"
        // becomes load-module, module-null-sink, sink_name=x.
        std::vector<std::string> arguments = {"load-module"};
        std::istringstream words(module);
        for (std::string word; words >> word;) arguments.push_back(word);
        pactl(arguments);
    }
    // The service knows a device a moment after it is made, and the
    // session manager takes a default a moment after it is set.
    waitFor([&] {
        try {
            // Each round sets only what differs and then asks again, because a set that succeeds
            // may not have taken effect yet. A pactl failure, such as for a source not known yet,
            // counts as not ready and is tried again until the deadline.
            if (pactl({"get-default-sink"}) != "speakers") pactl({"set-default-sink", "speakers"});
            if (pactl({"get-default-source"}) != defaultSource) pactl({"set-default-source", defaultSource});
            return pactl({"get-default-sink"}) == "speakers" && pactl({"get-default-source"}) == defaultSource;
        } catch (const std::runtime_error&) {
            return false;
        }
    }, "the defaults");
    // A listening socket stays bound when its file is renamed, so clients reach the running
    // service at the new path. The rename also replaces a pa.sock left by a server killed before.
    fs::rename(setupSocket, folder_ / "pa.sock");
    setupAddress_.clear();
}

// Makes a source that plays a steady tone and returns the handle removeTone takes. PulseAudio has
// a module for it, which gets whole hertz, so 440.5 becomes 440. On PipeWire a player sounds into
// a null sink of its own, and a remap source shows that sink's monitor under the wanted name.
unsigned PulseServer::addTone(const std::string& name, double frequency) const {
    if (kind() == Kind::pulseaudio)
        return loadModule("module-sine-source", "source_name=" + name + " frequency=" + std::to_string(static_cast<int>(frequency)) +
                                                    " rate=48000");
    const std::string sink = name + "_tone";
    const unsigned sinkModule =
        loadModule("module-null-sink", "sink_name=" + sink + " rate=48000 channels=1 sink_properties=device.description=" + sink);
    const pid_t player = spawn({TONE_PLAYER, sink, std::to_string(frequency)});
    // Zero stands for a source not loaded yet, and the cleanup below skips it.
    unsigned remap = 0;
    try {
        remap = loadModule("module-remap-source", "master=" + sink + ".monitor source_name=" + name +
                                                      " channels=1 source_properties=device.description=" + name);
        // The tone plays before the source is handed out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (pactl({"list", "sink-inputs"}).find("media.name = \"tone " + sink + "\"") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the tone player did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (...) {
        stopChild(player);
        // The source goes before the sink whose monitor it reads, the reverse of the order in
        // which they were made.
        for (unsigned module : {remap, sinkModule})
            if (module != 0) pactl({"unload-module", std::to_string(module)});
        throw;
    }
    // The source's module number is the key, so the handle given out leads to the sink and player
    // behind it.
    tones_[remap] = {sinkModule, player};
    return remap;
}

pid_t PulseServer::playTone(const std::string& sink, double frequency) const {
    // The player isn't noted in tones_, so neither kill nor the destructor ends it: whoever gets
    // the pid has to.
    return spawn({TONE_PLAYER, sink, std::to_string(frequency)});
}

void PulseServer::removeTone(unsigned handle) const {
    pactl({"unload-module", std::to_string(handle)});
    auto found = tones_.find(handle);
    // On PulseAudio the one module was the whole tone and tones_ has no entry for it, so the work
    // is done here.
    if (found == tones_.end()) return;
    stopChild(found->second.player);
    pactl({"unload-module", std::to_string(found->second.sinkModule)});
    tones_.erase(found);
}

void PulseServer::unplugMicrophone() {
    if (micUnplugged_) return;
    if (kind() == Kind::pipewire) {
        if (micTone_) removeTone(*micTone_);
        micTone_.reset();
    } else {
        std::istringstream lines(pactl({"list", "short", "modules"}));
        // The space after "mic" keeps a source such as "mic2" from matching. A line begins with
        // the module's number, so "23", a tab and "module-sine-source" gives "23" to unload.
        for (std::string line; std::getline(lines, line);)
            if (line.find("module-sine-source") != std::string::npos && line.find("source_name=mic ") != std::string::npos)
                pactl({"unload-module", line.substr(0, line.find_first_of(" \t"))});
    }
    micUnplugged_ = true;
}

void PulseServer::plugMicrophone() {
    if (!micUnplugged_) return;
    // The flag changes only after addTone has returned, so when it throws the microphone still
    // counts as unplugged and the call can be repeated.
    const unsigned tone = addTone("mic", 440);
    if (kind() == Kind::pipewire) micTone_ = tone;
    micUnplugged_ = false;
}

// Ends the server as a crash would, with no chance to tidy up, and reaps each child before going
// on. The folder and PULSE_SERVER stay, so restart brings a server back at the same address.
void PulseServer::kill() {
    for (auto& [handle, tone] : tones_) {
        ::kill(tone.player, SIGKILL);
        int status = 0;
        while (::waitpid(tone.player, &status, 0) < 0 && errno == EINTR) {}
    }
    tones_.clear();
    micTone_.reset();
    // The service clients talk to first, the graph last.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
        ::kill(*it, SIGKILL);
        int status = 0;
        while (::waitpid(*it, &status, 0) < 0 && errno == EINTR) {}
    }
    pids_.clear();
}

// Of the earlier devices only the speakers and the microphone return by themselves, the latter
// plugged in; other modules and tones have to be given or added again.
void PulseServer::restart(const std::vector<std::string>& modules, const std::string& defaultSource) {
    kill();
    launch(modules, defaultSource);
}

PulseServer::~PulseServer() {
    // Here the children are asked to end first, the players before the servers they are connected
    // to, and the folder goes only when all are gone.
    for (auto& [handle, tone] : tones_) stopChild(tone.player);
    tones_.clear();
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) stopChild(*it);
    if (hadPreviousServer_)
        ::setenv("PULSE_SERVER", previousServer_.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::string PulseServer::pactl(const std::vector<std::string>& arguments) const {
    return pactlAt(setupAddress_.empty() ? address_ : setupAddress_, arguments);
}

std::string PulseServer::pactlAt(const std::string& address, const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"pactl", "--server=" + address};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    // `arguments` must hold at least one word, as the message names the first. Callers that wait
    // catch this runtime_error and try again.
    if (runCapturing(argv, output) != 0) throw std::runtime_error("pactl failed: " + arguments.front());
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

unsigned PulseServer::loadModule(const std::string& module, const std::string& arguments) const {
    std::vector<std::string> args = {"load-module", module};
    if (!arguments.empty()) {
        // pactl takes the module's arguments as separate words.
        size_t start = 0;
        // Runs of spaces give no empty words: in "rate=48000  channels=1" the first word ends at
        // 10, the search from 11 finds a space at once and adds nothing, and the next word starts
        // at 12. A value with a space in it would be split.
        while (start < arguments.size()) {
            auto end = arguments.find(' ', start);
            if (end == std::string::npos) end = arguments.size();
            if (end > start) args.push_back(arguments.substr(start, end - start));
            start = end + 1;
        }
    }
    // pactl prints the number of the module it loaded, and that is the handle for unloading it.
    return static_cast<unsigned>(std::stoul(pactl(args)));
}

// Unlike start, this keeps the caller's environment and changes only PULSE_SERVER, so the child is
// a client of this server.
pid_t PulseServer::spawn(const std::vector<std::string>& argv) const {
    std::vector<std::string> copy = argv;
    auto args = pointers(copy);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setenv("PULSE_SERVER", (setupAddress_.empty() ? address_ : setupAddress_).c_str(), 1);
        quietStandardStreams();
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void PulseServer::stopChild(pid_t pid) {
    // Zero or a negative number would make kill signal a whole group of processes instead of one
    // child.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // The child gets 200 rounds of 10 ms, about two seconds, to end by itself before it is killed;
    // either way it is reaped.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace testsupport
