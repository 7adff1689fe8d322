#pragma once
// How the pipeline tells the user about a session (transcript ready, waiting,
// failed, gave up). The application installs its desktop-notification poster
// at start-up; this library sits below the application and cannot reach it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace scribwell {

using UserNotifier =
    std::function<void(const std::string& title, const std::string& body, const std::optional<std::filesystem::path>& opening)>;

// Installs the poster for the whole process (nothing: notices go to standard error).
void setUserNotifier(UserNotifier notifier);
// Posts one notice; returns at once. Never fails.
void postUserNotice(const std::string& title, const std::string& body,
                    const std::optional<std::filesystem::path>& opening);

}  // namespace scribwell
