/*
 * Picks the per-user cache folder from the environment, or else from the home folder, and creates
 * it on request; nothing is remembered, so each call looks again.
 */
#include "Brookvoice/TTS/TtsCacheDirectory.h"

#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/env/Environment.h"
#include "platform/env/UserAccount.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

namespace {

// An unset or empty HOME falls through to the account record and then to the root folder, so the
// result is never an empty path.
std::filesystem::path homeFolder() {
    if (auto home = platform::Environment::get("HOME"); home && !home->empty()) return *home;
    if (auto account = platform::currentUserAccount(); account && !account->home.empty()) return account->home;
    return "/";
}

// With XDG_CACHE_HOME set to /var/c the result is /var/c/brookvoice; a relative value is ignored.
std::filesystem::path cacheFolder() {
    // The desktop's cache folder when it is set to an absolute path.
    if (auto xdg = platform::Environment::get("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return std::filesystem::path(*xdg) / "brookvoice";
    return homeFolder() / ".cache" / "brookvoice";
}

}  // namespace

std::filesystem::path TtsCacheDirectory::ensure() {
    const std::filesystem::path folder = cacheFolder();
    if (!platform::entryExists(folder)) std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace brookvoice
