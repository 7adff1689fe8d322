/*
 * Turns change notices into handler calls on the main thread, and posts such a notice when a
 * file's fingerprint differs between two polls. The observers hold their state weakly, so a late
 * notice finds nothing and does nothing. DiskWatch also listens to the notice it posts: a change
 * announced by the program refreshes the stored fingerprint, and the next check() sees no
 * difference.
 */
#include "scribwell/core/ConfigWatch/ConfigWatch.h"

#include <QTimer>
#include <atomic>
#include <charconv>
#include <mutex>

#include "platform/fs/FileStatus.h"
#include "platform/mainloop/MainQueue.h"
#include "platform/mainloop/WholeSeconds.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/NotificationCenter.h"

namespace scribwell {

struct ConfigWatch::Token::State {
    std::atomic<bool> alive{true};
    ObserverToken observer;
};

// A default or moved-from token has no state. `alive` is cleared first, so a call that has already
// locked the state but not yet tested the flag is held back too.
ConfigWatch::Token::~Token() {
    if (state_) {
        state_->alive = false;
        state_->observer.reset();
    }
}
ConfigWatch::Token::Token(Token&& other) noexcept : state_(std::move(other.state_)) {}
ConfigWatch::Token& ConfigWatch::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        // The old registration moves into a local whose destructor ends it when this block closes,
        // so it goes through the same steps as a token that is destroyed.
        Token gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

ConfigWatch::Token ConfigWatch::observe(std::function<void()> handler) {
    Token token;
    token.state_ = std::make_shared<Token::State>();
    std::weak_ptr<Token::State> weak = token.state_;
    // Shared, so that the observer and each queued copy of `run` use one handler and keep it
    // alive.
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto& center = NotificationCenter::defaultCenter();
    auto id = center.addObserver(Config::didChange, [weak, shared] {
        auto run = [weak, shared] {
            // Tested when the call runs, not when it is queued: a token dropped in between
            // silences it.
            auto state = weak.lock();
            if (state && state->alive) (*shared)();
        };
        if (platform::MainQueue::isMainThread())
            run();
        else
            platform::MainQueue::post(run);
    });
    token.state_->observer = ObserverToken(center, id);
    return token;
}

struct ConfigWatch::DiskWatch::State {
    std::mutex lock;
    std::optional<std::string> fingerprint;
    std::filesystem::path file;
    ObserverToken observer;
};

std::optional<std::string> ConfigWatch::DiskWatch::fingerprint(const std::filesystem::path& file) {
    const auto status = platform::statusOf(file);
    // Nothing compares unequal to any fingerprint, so a file that appears or disappears counts as
    // a change.
    if (!status) return std::nullopt;
    double seconds = status.modifiedSeconds();
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string mtime(buffer, ec == std::errc() ? end : buffer);
    // Gives whole numbers a fraction: "0" becomes "0.0" and "1700000001" becomes "1700000001.0".
    if (mtime.find_first_of(".e") == std::string::npos) mtime += ".0";
    return mtime + "/" + std::to_string(static_cast<unsigned long long>(status.size)) + "/" +
           std::to_string(static_cast<unsigned long long>(status.inode));
}

ConfigWatch::DiskWatch::DiskWatch(std::filesystem::path file, std::optional<std::chrono::milliseconds> every,
                                  NotificationCenter& center)
    : state_(std::make_shared<State>()), center_(center) {
    state_->file = std::move(file);
    state_->fingerprint = fingerprint(state_->file);
    // The program's own writes announce themselves; remembering their
    // fingerprint keeps the next poll from announcing them a second time.
    std::weak_ptr<State> weak = state_;
    auto id = center.addObserver(Config::didChange, [weak] {
        auto state = weak.lock();
        if (!state) return;
        auto now = fingerprint(state->file);
        std::lock_guard guard(state->lock);
        state->fingerprint = std::move(now);
    });
    state_->observer = ObserverToken(center, id);
    if (every) {
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { check(); });
        // On the whole seconds, with the window thread's other timers.
        platform::startOnWholeSeconds(*timer_, std::chrono::duration_cast<std::chrono::milliseconds>(*every));
    }
}

ConfigWatch::DiskWatch::~DiskWatch() {
    // A QTimer must be stopped on the thread it lives on, so a watch with a timer has to be
    // destroyed where it was created.
    if (timer_) timer_->stop();
    state_->observer.reset();
}

void ConfigWatch::DiskWatch::check() {
    auto now = fingerprint(state_->file);
    std::optional<std::string> before;
    {
        std::lock_guard guard(state_->lock);
        before = state_->fingerprint;
        state_->fingerprint = now;
    }
    // Posted after the lock is released: the observer above takes the same mutex, which is not
    // recursive, and would deadlock if the notice is delivered at once.
    if (before != now) center_.post(Config::didChange);
}

}  // namespace scribwell
