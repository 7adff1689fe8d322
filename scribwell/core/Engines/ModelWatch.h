#pragma once
// Watches the on-device engines' model files for what a user does by hand:
// a model copied into place, or a refused one moved back. A file that has
// not been checked is checked as its first use would check it (for Whisper:
// whisper.cpp loads it in a process of its own) once it has stopped growing,
// so that a copy still being written is never judged; a file that fails is
// set aside as any refused file is. Whoever checked it (this watch,
// Settings, doctor, a download, a transcription), a model that has become
// ready is told, so that what waited for it goes on at once; and so is a
// file that was refused.
//
// The files are looked at on a thread of the watch's own, never on the
// window thread: a disk that does not answer holds the watch, nothing else.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scribwell/core/Engines/VerifiedModelStore.h"

namespace scribwell {

class ModelWatch {
public:
    struct Watched {
        std::string engine;  // "whisper", "gigaam"
        VerifiedModelStore store;
    };
    enum class Event {
        ready,    // the engine's model is in place and has passed its check
        refused,  // a file put in its place did not pass, and was set aside
    };
    // Called on the watch's thread.
    using Handler = std::function<void(const std::string& engine, Event event)>;

    static constexpr std::chrono::milliseconds defaultInterval{2000};

    // Looks at the files every `every` (none: only when `look` is called); a
    // file not checked yet is checked once it has looked the same (size and
    // time) twice in a row. The first look only learns what is there: a
    // model ready then has waited for no one in this run.
    ModelWatch(std::vector<Watched> models, Handler handler,
               std::optional<std::chrono::milliseconds> every = defaultInterval);
    // Stops the watch, cancelling a check in progress, and waits for its thread.
    ~ModelWatch();
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

    // One look at every model, on the caller's thread (the watch's own
    // thread calls it every `every`).
    void look(std::stop_token stop = {});

private:
    // A file's size and time, as far as telling a change goes.
    struct Print {
        int64_t bytes = 0;
        int64_t modified = 0;
        bool operator==(const Print&) const = default;
    };
    struct Seen {
        Watched model;
        std::optional<VerifiedModelStore::State::Kind> kind;
        std::optional<Print> print;
        // The file last checked without an answer (the check could not run,
        // or the file could not be read): not checked again until it changes.
        std::optional<Print> unanswered;
    };
    static std::optional<Print> printOf(const std::filesystem::path& file);
    void lookAt(Seen& seen, std::stop_token stop);

    Handler handler_;
    std::vector<Seen> seen_;
    std::mutex looking_;
    std::jthread thread_;
};

}  // namespace scribwell
