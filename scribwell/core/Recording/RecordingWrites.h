#pragma once
// The one thread that writes a recording's folder: making the folder, the
// manifest and the room set aside for the stop's record, the record itself,
// and taking the folder away when the recording is abandoned or discarded.
// Whoever hands a write over goes on at once, so a disk that holds a write
// (frozen, full, a network home that hangs) holds this thread and never the
// window thread. Writes are made one at a time, in the order they were
// handed over: a later one never overtakes an earlier one (a manifest
// rewritten by the tick never lands after the record that replaced it).
//
// Each write runs under the task context of whoever handed it over. The
// thread is counted as the program's work while it runs; it ends once its
// owner is gone and everything handed over is done.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace scribwell {

class RecordingWrites {
public:
    // `name` names the thread (at most 15 characters are kept).
    explicit RecordingWrites(std::string name);
    // Lets the thread finish what was handed over, without waiting for it.
    ~RecordingWrites();
    RecordingWrites(const RecordingWrites&) = delete;
    RecordingWrites& operator=(const RecordingWrites&) = delete;

    // Hands a write over; an exception it throws is written to standard error.
    void post(std::function<void()> write);
    // Waits at most `limit` until everything handed over so far is done;
    // true when it is.
    bool drain(std::chrono::milliseconds limit);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace scribwell
