#pragma once
// The progress of a long transcription as a stream of fractions from 0 to 1.
//
// A session is one stream: it starts with 0.0, carries the reported values,
// and ends after a last 1.0 or with an error. The stream buffers without
// limit, so nothing is lost when nobody reads yet; the reader blocks in
// `next` until a value comes or the stream ends.
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace brookvoice {

class ProgressStream {
public:
    // The next value; nothing when the stream has ended normally. Rethrows
    // the session's error once the values before it have been read. Throws
    // platform::CancelledError when `stop` is requested while waiting.
    std::optional<double> next(std::stop_token stop = {});

private:
    friend class ProgressEmitter;
    struct State {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::deque<double> values;
        bool finished = false;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();

public:
    bool operator==(const ProgressStream& other) const { return state_ == other.state_; }
};

class ProgressEmitter {
public:
    ProgressEmitter() = default;
    ~ProgressEmitter();

    // The current session's stream, starting a session (and yielding 0.0)
    // when there is none.
    ProgressStream ensureSession();
    // Passes the value, clamped to [0, 1], to the running session.
    void report(double progress);
    // Yields 1.0 and ends the running session normally.
    void finishSession();
    // Ends the running session with the error.
    void failSession(std::exception_ptr error);
    bool isActive() const;

private:
    static void yield(ProgressStream& stream, double value);
    static void end(ProgressStream& stream, std::exception_ptr error);

    mutable std::mutex mutex_;
    std::optional<ProgressStream> stream_;
    bool isActive_ = false;
};

}  // namespace brookvoice
