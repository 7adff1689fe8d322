#pragma once
// The user notifications of recording and automatic recording. They go to
// the application's notification service; a test (or a command-line copy)
// may route them elsewhere for as long as a `Capture` lives.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace scribwell {

struct UserNotice {
    std::string title;
    std::string body;
    std::optional<std::filesystem::path> opening;
};

// Posts one notice asynchronously; never fails to the caller.
void postUserNotice(UserNotice notice);

// While alive, notices go to `sink` instead of the notification service.
class UserNoticeRoute {
public:
    explicit UserNoticeRoute(std::function<void(const UserNotice&)> sink);
    ~UserNoticeRoute();
    UserNoticeRoute(const UserNoticeRoute&) = delete;
    UserNoticeRoute& operator=(const UserNoticeRoute&) = delete;

private:
    std::function<void(const UserNotice&)> previous_;
};

}  // namespace scribwell
