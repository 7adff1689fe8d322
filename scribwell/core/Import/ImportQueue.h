#pragma once
// The files waiting to be imported and the state of the one run that drains
// them. Owned and changed by one thread (the application's main thread).
#include <optional>
#include <vector>

namespace scribwell {

template <class Element>
struct ImportQueue {
    std::vector<Element> waiting;
    bool isRunning = false;
    bool stopping = false;
    bool closed = false;

    // Appends the elements; true when the caller must start a run now.
    bool add(const std::vector<Element>& elements) {
        if (closed || elements.empty()) return false;
        waiting.insert(waiting.end(), elements.begin(), elements.end());
        if (isRunning) return false;
        isRunning = true;
        stopping = false;
        return true;
    }

    // Everything waiting, in arrival order; nothing when no run is in
    // progress, the run is stopping, or nothing waits.
    std::optional<std::vector<Element>> nextBatch() {
        if (!isRunning || stopping || waiting.empty()) return std::nullopt;
        std::vector<Element> batch(waiting.begin(), waiting.end());
        waiting.clear();  // keeps its storage
        return batch;
    }

    void cancel() {
        waiting.clear();
        if (isRunning) stopping = true;
    }

    void close() {
        cancel();
        closed = true;
    }

    // The run has ended; true when a new run must start at once.
    bool endRun() {
        isRunning = false;
        stopping = false;
        if (closed || waiting.empty()) return false;
        isRunning = true;
        return true;
    }
};

}  // namespace scribwell
