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

std::vector<std::filesystem::path> ProviderCache::files(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        for (const auto& provider : providers()) {
            const std::string prefix = "transcript." + provider + ".";
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
                break;
            }
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<std::filesystem::path> out;
    for (const auto& name : names) out.push_back(folder / name);
    return out;
}

std::string ProviderCache::digest(const std::vector<std::string>& parts) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += '\x1F';
        joined += parts[i];
    }
    return platform::Sha256::hex(joined).substr(0, 16);
}

}  // namespace scribwell
