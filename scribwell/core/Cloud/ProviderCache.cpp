/*
 * Recognises, lists and fingerprints the cache files of the cloud engines. The provider names come
 * from allCloudServices, so a service added there is recognised by isCacheName and found by files.
 * The engines build their file names themselves and must keep to the pattern tested here.
 */
#include "scribwell/core/Cloud/ProviderCache.h"

#include <algorithm>
#include <system_error>

#include "platform/crypto/Sha256.h"
#include "scribwell/core/Cloud/CloudService.h"

namespace scribwell {

const std::vector<std::string>& ProviderCache::providers() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (auto s : allCloudServices()) out.push_back(rawValue(s));
        return out;
    }();
    return names;
}

bool ProviderCache::isCacheName(std::string_view name) {
    if (!name.ends_with(".json")) return false;
    for (const auto& provider : providers())
        if (name.starts_with("transcript." + provider + ".")) return true;
    return false;
}

std::vector<std::filesystem::path> ProviderCache::files(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // An error midway ends the listing, but the names found so far are still returned.
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (isCacheName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::filesystem::path> out;
    for (const auto& name : names) out.push_back(folder / name);
    return out;
}

std::string ProviderCache::digest(const std::vector<std::string>& parts) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The separator keeps the borders between parts: without it {"ab", "c"} and {"a", "bc"}
        // would give the same digest.
        if (i) joined += '\x1F';
        joined += parts[i];
    }
    return platform::Sha256::hex(joined).substr(0, 16);
}

}  // namespace scribwell
