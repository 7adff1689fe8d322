#pragma once
// The process's in-process notification centre: named notifications without
// a payload, delivered synchronously on the posting thread to every observer
// of that name. Observers are removed by the token `addObserver` returned.
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace scribwell {

class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void()>;

    // The process's default centre.
    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    Token addObserver(const std::string& name, Handler handler);
    // Removing an unknown or already removed token does nothing.
    void removeObserver(Token token);

    // Calls the observers of `name` on the calling thread, in the order they
    // were added. An observer may add or remove observers while it runs;
    // those changes apply from the next post.
    void post(const std::string& name);

private:
    struct Observer {
        Token token;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex_;
    std::vector<Observer> observers_;
    Token next_ = 1;
};

// Removes its observer when it goes out of scope.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(NotificationCenter& center, NotificationCenter::Token token) : center_(&center), token_(token) {}
    ~ObserverToken() { reset(); }
    ObserverToken(ObserverToken&& other) noexcept : center_(other.center_), token_(other.token_) { other.center_ = nullptr; }
    ObserverToken& operator=(ObserverToken&& other) noexcept {
        if (this != &other) {
            reset();
            center_ = other.center_;
            token_ = other.token_;
            other.center_ = nullptr;
        }
        return *this;
    }
    void reset() {
        if (center_) center_->removeObserver(token_);
        center_ = nullptr;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

}  // namespace scribwell
