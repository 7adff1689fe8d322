#pragma once
// The system's account database: who this process runs as (name, full
// name, home folder, login shell) and where another user's home folder is.
// What the environment says (HOME, USER, SHELL) is the caller's to prefer.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct UserAccount {
    std::string name;       // the login name
    std::string fullName;   // the first comma-separated field of the account's comment; may be empty
    std::filesystem::path home;
    std::string shell;      // may be empty
};

// The account this process runs as; nothing when the database has no entry.
std::optional<UserAccount> currentUserAccount();

// The home folder of the user with this login name; nothing for an unknown user.
std::optional<std::filesystem::path> homeOfUser(const std::string& name);

}  // namespace platform
