#pragma once
// Things that can stand in a folder under a file's name and must count as
// no file at all for a reader: a named pipe (which blocks an ordinary open),
// a link to a device, a link out of the folder, a link to a pipe elsewhere,
// a folder, and a file larger than the reader takes. Each reader's tests run
// the whole table with a time bound.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct OddFile {
    enum class Kind { fifo, device, linkOut, linkToFifo, folder, oversized };
    Kind kind;
    const char* label;
};

// Every kind, in order.
const std::vector<OddFile>& oddFiles();

// Puts `odd` in place of `dir`/`name`, replacing whatever is there. Links
// lead to `outside` (a folder outside `dir`), where a readable file and a
// pipe are made as needed; `outsideText` is the text the file there holds,
// so a test can see that it was never shown. An oversized file is a sparse
// one of `oversize` bytes.
void placeOddFile(const OddFile& odd, const std::filesystem::path& dir, const std::string& name,
                  const std::filesystem::path& outside, uintmax_t oversize = uintmax_t(64) << 20,
                  const std::string& outsideText = "text from outside the folder");

// Runs `work` on a thread of its own and waits at most `bound`. A run that
// is still going then fails the test, and every named pipe under the
// folders `pipes` gets a writer and a reader, so whoever waits to open one
// goes on.
// Returns whether `work` finished in time.
bool finishesWithin(std::chrono::milliseconds bound, const std::function<void()>& work,
                    const std::vector<std::filesystem::path>& pipes);

// What `call` threw (its what()), "" when it threw nothing: the reason a
// call refused an odd file, for a table of calls to compare.
std::string failureOf(const std::function<void()>& call);

// For work that must stay on the calling thread (a window's): after `bound`
// it counts as expired, and from then on every named pipe under `pipes`
// keeps getting a writer, so a reader waiting to open one goes on.
class PipeWatchdog {
public:
    PipeWatchdog(std::chrono::milliseconds bound, std::vector<std::filesystem::path> pipes);
    ~PipeWatchdog();
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;
    bool expired() const { return expired_; }

private:
    std::atomic<bool> expired_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace testsupport
