// `scribwell mcp` over a recordings root of 10,000 meetings with one-hour
// transcripts (MCP_BENCH_MEETINGS changes the number). Targets: initialize
// and tools/list answered within 300 ms of the process starting, each
// listing or search call within 200 ms, resident memory under 200 MB.
//
// Reference, from the same run: the same executable started as `scribwell
// mcp` with no input, which starts, finds the input closed and exits; the
// difference is what serving the first two requests adds to starting.
// MCP_BENCH_HOME=<folder> keeps the generated meetings there for later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "scribwell/core/Companion/MeetingLibrary.h"
#include "tests/scribwell/core/Companion/MeetingRoot.h"

#include <nlohmann/json.hpp>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Owns the home folder and generated meetings that the benchmarks share. It also points this
// process's HOME there, which each spawned server inherits through environ, so a server must not
// be started before this object exists.
class BenchRoot {
public:
    BenchRoot() {
        const char* wanted = std::getenv("MCP_BENCH_MEETINGS");
        count_ = wanted ? std::atoi(wanted) : 10000;
        // MCP_BENCH_HOME keeps the generated home between runs (made when missing).
        const char* kept = std::getenv("MCP_BENCH_HOME");
        if (kept) {
            home_ = kept;
            keep_ = true;
        } else {
            char pattern[] = "/tmp/scribwell-mcp-bench-XXXXXX";
            home_ = ::mkdtemp(pattern);
        }
        root_ = home_ / "Recordings";
        ::setenv("HOME", home_.c_str(), 1);
        // The marker carries the meeting count, so a kept home is reused only for the same count;
        // another count generates again. The marker is written after generateRoot returns, so an
        // interrupted run leaves none and the next run starts over.
        if (fs::exists(home_ / (".generated-" + std::to_string(count_)))) return;
        fs::create_directories(home_ / ".config/vesk-scribwell");
        std::ofstream(home_ / ".config/vesk-scribwell/config.json") << "{}";
        auto start = Clock::now();
        // About 340 turns of ten seconds: an hour of talk.
        companiontest::generateRoot(root_, count_, 340);
        std::ofstream(home_ / (".generated-" + std::to_string(count_)));
        std::fprintf(stderr, "generated %d meetings in %.1f s\n", count_,
                     std::chrono::duration<double>(Clock::now() - start).count());
    }
    ~BenchRoot() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!keep_) fs::remove_all(home_, ec);
    }
    const fs::path& root() const { return root_; }
    int count() const { return count_; }

private:
    int count_;
    bool keep_ = false;
    fs::path home_, root_;
};

BenchRoot& benchRoot() {
    // Built on first use and shared from then on, so the meetings are generated at most once per
    // process.
    static BenchRoot root;
    return root;
}

// A running `scribwell mcp` with pipes to its standard input and output.
class Server {
public:
    explicit Server(const fs::path& root) {
        int in[2], out[2];
        // O_CLOEXEC keeps the original pipe ends out of spawned processes. If a server inherited
        // the write end of its own input, closing that input here would never reach it as end of
        // file and finish() would wait forever. The dup2 actions below make copies without the
        // flag, so descriptors 0 and 1 survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // A named string, because argv keeps a pointer into it until posix_spawn returns.
        std::string rootText = root.string();
        const char* argv[] = {SCRIBWELL_EXE, "mcp", "--out", rootText.c_str(), nullptr};
        if (::posix_spawn(&pid_, SCRIBWELL_EXE, &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed in this process by now, so a server that dies shows up in
        // receive() as end of file rather than a read that blocks.
        input_ = in[1];
        output_ = out[0];
    }
    ~Server() { finish(); }

    // Messages are framed by a newline, so the line itself must not contain one. A write to a pipe
    // may take only part of the bytes, hence the loop.
    void send(const std::string& line) {
        std::string bytes = line + "\n";
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }
    // Returns one line without its newline. A single read may bring several replies or part of
    // one: after "A\nB\n" arrives, this call returns A and the next returns B from buffer_ without
    // reading. End of file or a read error aborts the benchmark.
    std::string receive() {
        for (;;) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) std::abort();
            buffer_.append(chunk, size_t(n));
        }
    }
    // Replies are not matched by id, so no earlier request may still be waiting for its answer, or
    // that answer would be returned here.
    std::string ask(const std::string& line) {
        send(line);
        return receive();
    }
    // Peak resident memory so far, in megabytes.
    double peakMegabytes() const {
        // The kernel gives VmHWM in kB, so 204800 reads as 200. Call this before finish(), which
        // clears pid_; without a matching line the result is 0.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
        return 0;
    }
    // The input is closed before waiting because end of file is what tells the server to exit;
    // waiting first would hang. Clearing each member makes a second call harmless, which matters
    // since the destructor calls this again.
    void finish() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

private:
    pid_t pid_ = 0;
    int input_ = -1, output_ = -1;
    std::string buffer_;
};

const std::string initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})";
const std::string toolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

// Both parameters are pasted in unescaped: arguments must be a complete JSON object, and the
// closing braces end params and the request. Every call carries id 3, which works because calls
// are answered one at a time.
std::string call(const std::string& tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
           arguments + "}}";
}

void BM_StartToolsList(benchmark::State& state) {
    // Fetched before the clock starts, so generating the meetings is not timed.
    const auto& root = benchRoot();
    for (auto _ : state) {
        auto start = Clock::now();
        Server server(root.root());
        // Both requests go out before either reply is read, so the time covers process start,
        // initialize and tools/list together. The server's shutdown falls after the measurement.
        server.send(initialize);
        server.send(toolsList);
        server.receive();
        server.receive();
        auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        state.counters["peak_rss_MB"] = server.peakMegabytes();
    }
}
BENCHMARK(BM_StartToolsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the same executable, `scribwell mcp` with its input closed at once.
void BM_StartAndExitReference(benchmark::State& state) {
    const auto& root = benchRoot();
    for (auto _ : state) {
        auto start = Clock::now();
        Server server(root.root());
        // Closes the input and reaps the process, so the measured time includes its exit.
        server.finish();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_StartAndExitReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One long-lived server answers every call; its peak memory is reported at the end.
Server& longLived() {
    // benchRoot() finishes constructing before this server does, so at exit the server is
    // destroyed first and has ended before the meetings folder is removed.
    static Server server(benchRoot().root());
    // The static initialiser runs once, so initialize is sent a single time however many
    // benchmarks use the server.
    static bool ready = [] {
        server.ask(initialize);
        return true;
    }();
    (void)ready;
    return server;
}

// Times one request line, from sending it to having its whole reply, on the shared server. Fixture
// generation and server start fall before the timed loop.
void runCall(benchmark::State& state, const std::string& line) {
    auto& server = longLived();
    server.ask(line);  // once before timing: the files are read once into the page cache
    for (auto _ : state) {
        auto start = Clock::now();
        std::string reply = server.ask(line);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // A tool's failure arrives as an ordinary reply with isError set, so the text is searched
        // for it, in the compact spelling without spaces.
        if (reply.find("\"isError\":true") != std::string::npos) state.SkipWithError(reply.substr(0, 200).c_str());
        state.counters["reply_bytes"] = double(reply.size());
    }
    // This is the peak over the server's whole life, so it includes the benchmarks that ran before
    // this one.
    state.counters["peak_rss_MB"] = server.peakMegabytes();
}

void BM_ListFirstPage(benchmark::State& s) { runCall(s, call("list_meetings", "{}")); }
void BM_ListLastPage(benchmark::State& s) {
    // With 10000 meetings the offset is 9950, leaving the last 50.
    runCall(s, call("list_meetings", R"({"offset":)" + std::to_string(benchRoot().count() - 50) + "}"));
}
void BM_ListEverything(benchmark::State& s) { runCall(s, call("list_meetings", R"({"limit":500})")); }
void BM_SearchCommonWords(benchmark::State& s) { runCall(s, call("search_meetings", R"({"query":"budget review"})")); }
void BM_SearchOneMeetingsNotes(benchmark::State& s) {
    runCall(s, call("search_meetings", R"({"query":"pricing item 9000."})"));
}
void BM_SearchNothingMatches(benchmark::State& s) { runCall(s, call("search_meetings", R"({"query":"zeppelin"})")); }
void BM_ReadTranscript(benchmark::State& s) {
    runCall(s, call("read_transcript", R"({"meeting":")" + companiontest::generatedName(benchRoot().count() - 1) + "\"}"));
}

// The same searches in this process, without the pipe: the library alone.
void BM_LibrarySearchNothingMatches(benchmark::State& state) {
    // Built once outside the loop, so only the search is timed; the listing benchmark below builds
    // a new library in every iteration and counts that too.
    scribwell::MeetingLibrary library(benchRoot().root());
    for (auto _ : state) benchmark::DoNotOptimize(library.search("zeppelin", 20));
}
void BM_LibraryListFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        scribwell::MeetingLibrary library(benchRoot().root());
        auto page = library.page(0, 50);
        for (const auto& folder : page.folders) benchmark::DoNotOptimize(library.described(folder));
    }
}
// These two run inside this process and use the framework's own clock; the others report their
// time through SetIterationTime and so need UseManualTime.
BENCHMARK(BM_LibrarySearchNothingMatches)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LibraryListFirstPage)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK(BM_ListFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ListLastPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ListEverything)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchCommonWords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SearchOneMeetingsNotes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchNothingMatches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadTranscript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
