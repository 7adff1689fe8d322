#include "scribwell/core/Support/UserNotice.h"

#include <iostream>
#include <mutex>

namespace scribwell {
namespace {
std::mutex posterMutex;
UserNoticePoster route;
UserNoticePoster poster;
}  // namespace

void postUserNotice(UserNotice notice) {
    UserNoticePoster sink;
    {
        std::lock_guard lock(posterMutex);
        sink = route ? route : poster;
    }
    try {
        if (sink) {
            sink(notice);
            return;
        }
    } catch (const std::exception& e) {
        std::cerr << "notification failed: " << e.what() << "\n";
    }
    std::cerr << notice.title << ": " << notice.body << "\n";
}

void installUserNoticePoster(UserNoticePoster p) {
    std::lock_guard lock(posterMutex);
    poster = std::move(p);
}

UserNoticeRoute::UserNoticeRoute(UserNoticePoster sink) {
    std::lock_guard lock(posterMutex);
    previous_ = std::move(route);
    route = std::move(sink);
}

UserNoticeRoute::~UserNoticeRoute() {
    std::lock_guard lock(posterMutex);
    route = std::move(previous_);
}

}  // namespace scribwell
