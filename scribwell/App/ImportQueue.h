#pragma once
// Files waiting to be imported and the state of the one import run that
// drains them. A value; the controller keeps one on the main thread.
#include <optional>
#include <utility>
#include <vector>

namespace scribwell {

template <class Request>
struct ImportQueue {
    std::vector<Request> waiting;
    bool isRunning = false;
    bool stopping = false;  // the run ends at its next batch boundary
    bool closed = false;    // no more requests, for the rest of the process

    // Appends the requests; true when the caller must start a run.
    bool add(std::vector<Request> requests) {
        if (closed || requests.empty()) return false;
        for (auto& r : requests) waiting.push_back(std::move(r));
        if (isRunning) return false;
        isRunning = true;
        stopping = false;
        return true;
    }
    // Every waiting request at once, or none.
    std::optional<std::vector<Request>> nextBatch() {
        if (!isRunning || stopping || waiting.empty()) return std::nullopt;
        return std::exchange(waiting, {});
    }
    void cancel() {
        waiting.clear();
        if (isRunning) stopping = true;
    }
    void close() {
        cancel();
        closed = true;
    }
    // The run ended; true when a new run must start at once.
    bool endRun() {
        isRunning = false;
        stopping = false;
        if (closed || waiting.empty()) return false;
        isRunning = true;
        return true;
    }
};

}  // namespace scribwell
