#pragma once
// The one way the libraries tell the user something outside the windows
// (a track stalled, a transcript ready, a sign-in needed). The application
// installs its notification service as the poster at start-up; a test may
// route notices elsewhere for as long as a `UserNoticeRoute` lives. Without
// either, a notice goes to standard error, so that none is silently lost.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace scribwell {

struct UserNotice {
    std::string title;
    std::string body;
    std::optional<std::filesystem::path> opening;
    // A notice with the same identifier replaces the one shown before.
    std::optional<std::string> replacing{};
};

using UserNoticePoster = std::function<void(const UserNotice&)>;

// Posts one notice (the poster returns at once); never fails to the caller.
void postUserNotice(UserNotice notice);

// One notice per cause: the user hears of a cause (a full disk, say) for a
// meeting's folder once, whichever part of the program meets it first.
// `tellOnce` says whether `cause` is new for `folder` (and notes it);
// `noticeTold` only asks.
bool tellOnce(const std::string& cause, const std::filesystem::path& folder);
bool noticeTold(const std::string& cause, const std::filesystem::path& folder);

// The process's notification service; installed once by the application.
void installUserNoticePoster(UserNoticePoster poster);

// While alive, notices go to `sink` instead.
class UserNoticeRoute {
public:
    explicit UserNoticeRoute(UserNoticePoster sink);
    ~UserNoticeRoute();
    UserNoticeRoute(const UserNoticeRoute&) = delete;
    UserNoticeRoute& operator=(const UserNoticeRoute&) = delete;

private:
    UserNoticePoster previous_;
};

}  // namespace scribwell
