/*
 * Hands each notice to the one installed poster, or writes it to standard error when none is set
 * or the poster throws a std::exception.
 */
#include "scribwell/Transcription/UserNotice.h"

#include <iostream>
#include <mutex>

namespace scribwell {

namespace {
std::mutex noticeLock;
UserNotifier& installed() {
    static UserNotifier notifier;
    return notifier;
}
}  // namespace

void setUserNotifier(UserNotifier notifier) {
    std::lock_guard lock(noticeLock);
    installed() = std::move(notifier);
}

void postUserNotice(const std::string& title, const std::string& body,
                    const std::optional<std::filesystem::path>& opening) {
    UserNotifier notifier;
    {
        // Only the copy is made under the lock. The poster runs after its release, so it may
        // itself post a notice or install another poster without deadlock.
        std::lock_guard lock(noticeLock);
        notifier = installed();
    }
    try {
        if (notifier) {
            notifier(title, body, opening);
            return;
        }
    } catch (const std::exception& e) {
        std::cerr << "notification failed: " << e.what() << "\n";
    }
    std::cerr << title << ": " << body << "\n";
}

}  // namespace scribwell
