/*
 * Delivers notices to a process-wide route if one is set, otherwise to notifyUser. UserNoticeRoute
 * swaps its sink in and later restores the previous one, so nested routes must end in reverse
 * order.
 */
#include "scribwell/Recording/UserNotice.h"

#include <mutex>

#include "scribwell/App/Notifications.h"

namespace scribwell {
namespace {
std::mutex routeMutex;
std::function<void(const UserNotice&)> route;
}  // namespace

void postUserNotice(UserNotice notice) {
    std::function<void(const UserNotice&)> sink;
    {
        // Copied under the lock but called outside it, so a sink may itself post a notice without
        // deadlock.
        std::lock_guard lock(routeMutex);
        sink = route;
    }
    if (sink) {
        sink(notice);
        return;
    }
    notifyUser(std::move(notice.title), std::move(notice.body), std::move(notice.opening), std::nullopt, false);
}

UserNoticeRoute::UserNoticeRoute(std::function<void(const UserNotice&)> sink) {
    std::lock_guard lock(routeMutex);
    previous_ = std::move(route);
    route = std::move(sink);
}

UserNoticeRoute::~UserNoticeRoute() {
    std::lock_guard lock(routeMutex);
    route = std::move(previous_);
}

}  // namespace scribwell
