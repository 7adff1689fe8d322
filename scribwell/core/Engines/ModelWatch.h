#pragma once
// Watches the on-device engines' model files for what a user does by hand:
// a model copied into place, or a refused one moved back. A file that has
// not been checked is checked as its first use would check it (for Whisper:
// whisper.cpp loads it in a process of its own) once it is whole: when it
// was closed after writing or moved into place, and no process holds it
// open for writing any more. A copy that stalls halfway is left alone
// however long it takes; the time between two writes says nothing. A file
// that fails is set aside as any refused file is. Whoever checked it (this
// watch, Settings, doctor, a download, a transcription), a model that has
// become ready is told, so that what waited for it goes on at once; and so
// is a file that was refused. A file cut short that nobody writes to any
// more is judged again once it has stayed the same for the store's quiet
// period, and told as incomplete then.
//
// The models' folders are watched through the file system's notices (a
// folder not made yet is waited for); what is in them when the watch starts,
// or when a folder is made, is looked at then, so a model copied in while
// the program was not running is found. Where the system can't watch the
// folders, they are looked at every few seconds, and a file is judged once
// it looked the same twice with no writer holding it.
//
// The files are looked at on a thread of the watch's own, never on the
// window thread: a disk that does not answer holds the watch, nothing else.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/FolderWatch.h"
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
        // A file put in its place is cut short, nobody writes to it and it
        // has not changed for a while: it stays, and is told as incomplete.
        incomplete,
    };
    // Called on the watch's thread.
    using Handler = std::function<void(const std::string& engine, Event event)>;

    // How often the folders are looked at where the system can't watch them.
    static constexpr std::chrono::milliseconds unwatchedInterval{2000};

    // With `byItself`, a thread of the watch's own looks whenever something
    // changes in the folders; without, only `look` does. The first look
    // judges what is there already; a model ready then has waited for no one
    // in this run.
    ModelWatch(std::vector<Watched> models, Handler handler, bool byItself = true);
    // Stops the watch, cancelling a check in progress, and waits for its thread.
    ~ModelWatch();
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

    // One look at every model, on the caller's thread, at what changed
    // since the last look.
    void look(std::stop_token stop = {});

private:
    using Facts = VerifiedModelStore::FileFacts;
    struct Seen {
        Watched model;
        size_t folder = 0;  // its folder among the watched ones
        std::optional<VerifiedModelStore::State::Kind> kind;
        // The file is whole by the folder's notices (closed after writing,
        // moved in, or there when its folder came into view): judged at the
        // next look unless a writer holds it.
        bool whole = false;
        // Where the folders can't be watched: the file at the last look, and
        // the file last checked without an answer (the check could not run,
        // or the file could not be read), not checked again until it changes.
        std::optional<Facts> facts;
        std::optional<Facts> unanswered;
        // A file cut short, still arriving: when it is judged again, should
        // it not change meanwhile.
        std::optional<std::chrono::system_clock::time_point> settles;
    };
    // Every model once; whether the folders are watched.
    bool lookAtAll(std::stop_token stop);
    // How long the thread may wait for the folders' notices before a file
    // cut short is due to be judged again; none when no file is.
    std::optional<std::chrono::milliseconds> untilSettled();
    void lookAt(Seen& seen, bool watching, std::stop_token stop);

    Handler handler_;
    std::vector<Seen> seen_;
    std::mutex looking_;
    platform::FolderWatch folders_;
    std::jthread thread_;
};

}  // namespace scribwell
