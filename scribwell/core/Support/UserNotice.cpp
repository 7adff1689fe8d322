/*
 * Delivers notices to the route if one is set, else to the installed poster, else to standard
 * error. It also remembers which causes were told for which folder. The two concerns have separate
 * locks.
 */
#include "scribwell/core/Support/UserNotice.h"

#include <iostream>
#include <mutex>
#include <set>
#include <utility>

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
        // The target is copied under the lock and called after it is released, so a poster may
        // itself install or route without deadlock.
        sink = route ? route : poster;
    }
    try {
        if (sink) {
            sink(notice);
            return;
        }
    } catch (const std::exception& e) {
        // Goes on to the line below, so the notice is still printed.
        std::cerr << "notification failed: " << e.what() << "\n";
    }
    std::cerr << notice.title << ": " << notice.body << "\n";
}

namespace {
std::mutex causesMutex;
std::set<std::pair<std::string, std::string>> causesTold;
std::pair<std::string, std::string> causeKey(const std::string& cause, const std::filesystem::path& folder) {
    // "/m/./a" and "/m/a" count as one folder. The disk is not consulted, so a symbolic link
    // counts as another.
    return {cause, folder.lexically_normal().string()};
}
}  // namespace

bool tellOnce(const std::string& cause, const std::filesystem::path& folder) {
    std::lock_guard lock(causesMutex);
    // Testing and noting are one step under the lock, so only one of two racing callers gets true.
    return causesTold.insert(causeKey(cause, folder)).second;
}

bool noticeTold(const std::string& cause, const std::filesystem::path& folder) {
    std::lock_guard lock(causesMutex);
    return causesTold.count(causeKey(cause, folder)) > 0;
}

void installUserNoticePoster(UserNoticePoster p) {
    std::lock_guard lock(posterMutex);
    poster = std::move(p);
}

UserNoticeRoute::UserNoticeRoute(UserNoticePoster sink) {
    std::lock_guard lock(posterMutex);
    // Routes nest like a stack, so they must be destroyed in reverse order of creation.
    previous_ = std::move(route);
    route = std::move(sink);
}

UserNoticeRoute::~UserNoticeRoute() {
    std::lock_guard lock(posterMutex);
    route = std::move(previous_);
}

}  // namespace scribwell
