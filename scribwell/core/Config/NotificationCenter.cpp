#include "scribwell/core/Config/NotificationCenter.h"

#include <memory>

namespace scribwell {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // never freed: observers may post at exit
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    Token token = next_++;
    observers_.push_back({token, name, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const std::string& name) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_)
            if (o.name == name) handlers.push_back(o.handler);
    }
    // Called outside the lock so that an observer may post or change observers.
    for (const auto& h : handlers)
        if (*h) (*h)();
}

}  // namespace scribwell
