/*
 * Looks accounts up with the reentrant getpwuid_r and getpwnam_r. One helper owns the buffer,
 * checks the outcome and copies the fields; the two public functions only bind the key, a user id
 * or a login name.
 */
#include "platform/env/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// Looks an account up by `lookup` (getpwuid_r or getpwnam_r with its key
// bound), with room for long entries.
template <class Lookup>
std::optional<UserAccount> account(Lookup lookup) {
    // The strings of `entry` point into this buffer, so they are copied out before it goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown account can come back as success with `found` null, so both are checked.
    if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    UserAccount user;
    user.name = found->pw_name ? found->pw_name : "";
    const std::string comment = found->pw_gecos ? found->pw_gecos : "";
    // "Full Name,Room 2" gives "Full Name"; without a comma find returns npos and substr takes the
    // whole text.
    user.fullName = comment.substr(0, comment.find(','));
    if (found->pw_dir) user.home = found->pw_dir;
    user.shell = found->pw_shell ? found->pw_shell : "";
    return user;
}

}  // namespace

std::optional<UserAccount> currentUserAccount() {
    const uid_t uid = ::getuid();
    return account([uid](passwd* entry, char* buffer, size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
    });
}

std::optional<std::filesystem::path> homeOfUser(const std::string& name) {
    auto user = account([&name](passwd* entry, char* buffer, size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
    if (!user) return std::nullopt;
    return user->home;
}

}  // namespace platform
