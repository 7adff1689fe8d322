/*
 * Keeps feedback messages in memory and in a JSON file until the service takes them, sending one
 * at a time, oldest first. submit() appends, saves and asks for a pass; a pass alternates step()
 * and answered() until nothing waits or an attempt fails, which arms a retry after a pause from
 * the delay list. Startup and a returning network ask for passes too. State has no lock: sending
 * and the retry's sleep happen elsewhere with copies and weak pointers, and post back to the main
 * queue before touching it.
 */
#include "scribwell/core/Feedback/FeedbackOutbox.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>
#include <thread>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/MoveAside.h"
#include "platform/fs/OpenFolder.h"
#include "platform/mainloop/MainQueue.h"
#include "platform/netwatch/NetworkMonitor.h"
#include "scribwell/core/Config/DataFolder.h"
#include "scribwell/core/Config/Home.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// Checks the form alone: 36 characters, dashes at offsets 8, 13, 18 and 23, hex digits elsewhere.
bool isUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string upper(std::string text) {
    for (auto& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The whole list, or none when any entry lacks a key or has a wrong type.
std::optional<std::vector<FeedbackMessage>> decode(const std::string& bytes) {
    // With exceptions off, broken JSON comes back as a discarded value, which is not an array and
    // so fails the next test. An empty array is a valid, empty list.
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    std::vector<FeedbackMessage> messages;
    for (const auto& entry : json) {
        if (!entry.is_object()) return std::nullopt;
        for (const char* key : {"id", "kind", "text", "contact", "version"})
            if (!entry.contains(key) || !entry[key].is_string()) return std::nullopt;
        if (!entry.contains("refused") || !entry["refused"].is_boolean()) return std::nullopt;
        auto id = entry["id"].get<std::string>();
        auto kind = feedbackKind(entry["kind"].get<std::string>());
        if (!isUuid(id) || !kind) return std::nullopt;
        // Ids are later compared as plain strings, so they are brought to the one case that new
        // messages have.
        messages.push_back({upper(id), *kind, entry["text"].get<std::string>(), entry["contact"].get<std::string>(),
                            entry["version"].get<std::string>(), entry["refused"].get<bool>()});
    }
    return messages;
}

std::string encode(const std::vector<FeedbackMessage>& messages) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& m : messages) {
        nlohmann::ordered_json entry;
        entry["id"] = m.id;
        entry["kind"] = rawValue(m.kind);
        entry["text"] = m.text;
        entry["contact"] = m.contact;
        entry["version"] = m.version;
        entry["refused"] = m.refused;
        list.push_back(std::move(entry));
    }
    return list.dump();
}

// Moves a file that can't be used out of the way under a name no other file
// has: "outbox.unreadable.json", then "outbox.unreadable-2.json" and so on.
// Where it can't be moved it stays, and the outbox is empty all the same.
void setAside(const fs::path& file) {
    platform::moveAside(platform::OpenFolder(file.parent_path()), file.filename().string(), platform::AsideName::beforeExtension);
}

std::vector<FeedbackMessage> load(const fs::path& file) {
    auto read = platform::readRegularFile(file);
    if (!read) {
        // Missing is an empty outbox; anything else there (no access, too
        // big, not a file) is kept for a person to look at.
        if (read.errorNumber != ENOENT) {
            std::error_code error;
            // symlink_status looks at the link itself, so a link at this path counts as present
            // and is the thing moved.
            if (fs::symlink_status(file, error).type() != fs::file_type::not_found) setAside(file);
        }
        return {};
    }
    if (auto messages = decode(*read.bytes)) return std::move(*messages);
    // Moved away before the empty list is returned, or the next save() would overwrite what the
    // file holds.
    setAside(file);
    return {};
}

}  // namespace

// Held by a shared pointer, so that work under way can keep a weak one and find out whether the
// outbox still exists.
struct FeedbackOutbox::State : std::enable_shared_from_this<State> {
    fs::path file;
    Send send;
    std::vector<Delay> delays;
    MakeMonitor makeMonitor;
    std::vector<FeedbackMessage> messages;
    // The tryLater answers since the last delivery or network return; scheduleRetry() picks the
    // pause by it.
    int failures = 0;
    // Ids whose submit() callback is still due, so that answered() does not also announce them as
    // delivered later.
    std::set<std::string> watched;
    std::unique_ptr<platform::NetworkMonitor> monitor;
    // These point at the outbox's own members, so a handler set after construction is seen; the
    // outbox's destructor nulls them.
    std::function<void()>* onChange = nullptr;
    std::function<void()>* onDeliveredLater = nullptr;

    // Passes: one runs at a time; callers that came during it wait for the next.
    bool running = false;
    std::vector<std::function<void()>> passWaiters, nextWaiters;

    // The armed retry: its pause, and a thread that sleeps it unless stopped.
    std::optional<Delay> retryPause;
    std::jthread retryThread;
    // Raised by each cancelRetry(), so that a retry already posted to the main queue can tell it
    // is outdated.
    uint64_t retryGeneration = 0;

    void changed() {
        if (onChange && *onChange) (*onChange)();
    }

    std::vector<FeedbackMessage> waiting() const {
        std::vector<FeedbackMessage> out;
        for (const auto& m : messages)
            if (!m.refused) out.push_back(m);
        return out;
    }

    // Writes the whole list each time. False means that the write failed or the file mode could
    // not be set; encode() sits inside the try because dump() throws on invalid UTF-8.
    bool save() {
        try {
            platform::createDirectories(file.parent_path(), platform::privateFolderMode);
            platform::AtomicWriteOptions options;
            options.newFileMode = platform::privateFileMode;
            options.keepExistingMode = false;
            options.createParents = platform::privateFolderMode;
            platform::writeFileAtomically(file, encode(messages), options);
            std::error_code error;
            fs::permissions(file, static_cast<fs::perms>(platform::privateFileMode), error);
            return !error;
        } catch (const std::exception&) {
            return false;
        }
    }

    void erase(const std::string& id) {
        std::erase_if(messages, [&](const FeedbackMessage& m) { return m.id == id; });
    }

    // A pass under way does not serve this caller, who waits for one that starts after the call.
    // Callers who come meanwhile share that next pass. An empty `done` is allowed.
    void flush(std::function<void()> done) {
        if (running) {
            nextWaiters.push_back(std::move(done));
            return;
        }
        startPass({std::move(done)});
    }

    void startPass(std::vector<std::function<void()>> waiters) {
        running = true;
        passWaiters = std::move(waiters);
        step();
    }

    void endPass() {
        // Both lists are moved into locals because startPass() refills passWaiters and a waiter
        // may call flush() again. The next pass begins before this one's waiters are told.
        auto done = std::move(passWaiters);
        passWaiters.clear();
        running = false;
        if (!nextWaiters.empty()) {
            auto next = std::move(nextWaiters);
            nextWaiters.clear();
            startPass(std::move(next));
        }
        for (auto& waiter : done)
            if (waiter) waiter();
    }

    // One attempt for the oldest waiting message, answered on the main queue.
    void step() {
        // New messages go to the end of the list, so the first one not refused is the oldest.
        auto first = std::find_if(messages.begin(), messages.end(), [](const auto& m) { return !m.refused; });
        if (first == messages.end()) {
            endPass();
            return;
        }
        // A copy, since the list may change while the attempt runs; the answer looks its message
        // up again by id, and is dropped if the outbox is gone.
        auto message = *first;
        std::weak_ptr<State> weak = shared_from_this();
        platform::DetachedWork::start([send = send, message, weak] {
            const auto outcome = send ? send(message) : Feedback::Outcome::tryLater;
            platform::MainQueue::post([weak, id = message.id, outcome] {
                if (auto self = weak.lock()) self->answered(id, outcome);
            });
        });
    }

    void answered(const std::string& id, Feedback::Outcome outcome) {
        // A handler called below may destroy the outbox; this pointer keeps State alive until the
        // method returns.
        auto keep = shared_from_this();
        switch (outcome) {
            case Feedback::Outcome::delivered:
                // Erased and saved before any handler runs, so handlers see the list without the
                // message.
                erase(id);
                failures = 0;
                save();
                changed();
                if (!watched.count(id) && onDeliveredLater && *onDeliveredLater) (*onDeliveredLater)();
                step();
                break;
            case Feedback::Outcome::refused: {
                auto it = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.id == id; });
                // Stays in the list, marked, and step() passes over it until takeRefused() or
                // discard() removes it.
                if (it != messages.end()) it->refused = true;
                save();
                changed();
                step();
                break;
            }
            case Feedback::Outcome::tryLater:
                ++failures;
                // The pass stops here instead of going on to later messages, which wait for the
                // retry as well.
                scheduleRetry();
                endPass();
                break;
        }
    }

    // Blocks until the retry thread has ended; the stop request cuts its sleep short. A thread
    // whose retry has already fired is joined here too.
    void cancelRetry() {
        ++retryGeneration;
        retryPause.reset();
        if (retryThread.joinable()) {
            retryThread.request_stop();
            retryThread.join();
        }
    }

    void scheduleRetry() {
        if (delays.empty()) return;
        // failures is at least 1 here. With the standard delays, 1 gives index 0 (60 s), 2 gives
        // index 1 (300 s), and 4 or more stay at index 3 (3600 s).
        const size_t index = std::min<size_t>(size_t(failures), delays.size()) - 1;
        const Delay pause = delays[index];
        cancelRetry();
        retryPause = pause;
        // Read after cancelRetry(), which raises the number; a value taken earlier would not
        // match, and the retry would do nothing.
        const auto generation = retryGeneration;
        std::weak_ptr<State> weak = shared_from_this();
        retryThread = platform::spawn([weak, pause, generation](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is never true, so only the end of the pause or a stop request ends the
            // wait.
            wake.wait_for(lock, stop, pause, [] { return false; });
            if (stop.stop_requested()) return;
            platform::MainQueue::post([weak, generation] {
                auto self = weak.lock();
                // A stop can come after this was posted; the raised generation then keeps the old
                // retry from starting a pass.
                if (!self || self->retryGeneration != generation) return;
                self->retryPause.reset();
                self->flush({});
            });
        });
    }

    void networkReturned() {
        if (waiting().empty()) return;
        // The pauses start over from the shortest step of the list's order, and the armed retry
        // gives way to the pass posted below.
        failures = 0;
        cancelRetry();
        std::weak_ptr<State> weak = shared_from_this();
        platform::MainQueue::post([weak] {
            if (auto self = weak.lock()) self->flush({});
        });
    }
};

fs::path FeedbackOutbox::defaultFile() {
    return dataFolder(Home::current()) / "Vesk ScribWell" / "feedback" / "outbox.json";
}

std::vector<FeedbackOutbox::Delay> FeedbackOutbox::standardDelays() {
    using std::chrono::seconds;
    return {seconds(60), seconds(300), seconds(900), seconds(3600)};
}

FeedbackOutbox::FeedbackOutbox(fs::path file, std::vector<Delay> delays, Send send, MakeMonitor makeMonitor)
    : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    state_->delays = std::move(delays);
    state_->send = send ? std::move(send) : Send([](const FeedbackMessage& m) { return Feedback::send(m); });
    state_->makeMonitor = std::move(makeMonitor);
    state_->onChange = &onChange;
    state_->onDeliveredLater = &onDeliveredLater;
    // Comes after the path is set, and may already move an unusable file aside.
    state_->messages = load(state_->file);
}

FeedbackOutbox::~FeedbackOutbox() {
    // State can outlive the outbox while a main-queue callback holds it, and must no longer reach
    // into the outbox's members then.
    state_->onChange = nullptr;
    state_->onDeliveredLater = nullptr;
    state_->cancelRetry();
    state_->monitor.reset();
}

// This is the live list: submit(), discard() or the answer to an attempt can change it, so don't
// hold the reference across them.
const std::vector<FeedbackMessage>& FeedbackOutbox::messages() const { return state_->messages; }
std::vector<FeedbackMessage> FeedbackOutbox::waiting() const { return state_->waiting(); }
int FeedbackOutbox::failures() const { return state_->failures; }
std::optional<FeedbackOutbox::Delay> FeedbackOutbox::pendingRetry() const { return state_->retryPause; }

void FeedbackOutbox::start() {
    std::weak_ptr<State> weak = state_;
    auto onReturn = [weak] {
        // Posted so that networkReturned() runs on the main queue, whatever thread the monitor
        // calls from.
        platform::MainQueue::post([weak] {
            if (auto self = weak.lock()) self->networkReturned();
        });
    };
    state_->monitor = state_->makeMonitor ? state_->makeMonitor(onReturn)
                                          : std::make_unique<platform::NetworkMonitor>(onReturn);
    if (state_->monitor) state_->monitor->start();
    // Messages loaded from the file get a pass at once, without waiting for a change of the
    // network.
    if (!state_->waiting().empty())
        platform::MainQueue::post([weak] {
            if (auto self = weak.lock()) self->flush({});
        });
}

void FeedbackOutbox::submit(FeedbackMessage message, std::function<void(Result)> done) {
    auto state = state_;
    const auto id = message.id;
    state->messages.push_back(std::move(message));
    // Watched and saved before the pass starts, so answered() knows a callback is due and the file
    // is written before the first attempt.
    state->watched.insert(id);
    const bool saved = state->save();
    state->changed();
    std::weak_ptr<State> weak = state;
    state->flush([weak, id, saved, done = std::move(done)] {
        auto self = weak.lock();
        // With the outbox gone, `done` is not called.
        if (!self) return;
        // The outcome is read off the list after the pass. After tryLater the message is still
        // there unmarked, which means queued if the first save worked and unsaved if it did not.
        auto it = std::find_if(self->messages.begin(), self->messages.end(), [&](const auto& m) { return m.id == id; });
        Result result;
        if (it == self->messages.end())
            result = Result::delivered;
        else if (it->refused)
            result = Result::refused;
        else if (saved)
            result = Result::queued;
        else {
            // Only the caller still holds the text; the list must not
            // pretend it will be sent.
            self->erase(id);
            self->changed();
            result = Result::unsaved;
        }
        self->watched.erase(id);
        if (done) done(result);
    });
}

std::optional<FeedbackMessage> FeedbackOutbox::oldestRefused() const {
    for (const auto& m : state_->messages)
        if (m.refused) return m;
    return std::nullopt;
}

// Takes the message out of the list and saves, so from then on keeping its text is up to the
// caller.
std::optional<FeedbackMessage> FeedbackOutbox::takeRefused() {
    auto refused = oldestRefused();
    if (!refused) return std::nullopt;
    state_->erase(refused->id);
    state_->save();
    state_->changed();
    return refused;
}

bool FeedbackOutbox::discard(const std::string& id) {
    const auto before = state_->messages.size();
    state_->erase(id);
    // An unknown id leaves the size as it was, and then nothing is saved or announced.
    if (state_->messages.size() == before) return false;
    state_->save();
    state_->changed();
    return true;
}

void FeedbackOutbox::flush(std::function<void()> done) { state_->flush(std::move(done)); }

void FeedbackOutbox::networkReturned() { state_->networkReturned(); }

}  // namespace scribwell
