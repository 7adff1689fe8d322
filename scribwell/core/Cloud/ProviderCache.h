#pragma once
// The cache files in which the cloud engines keep a service's raw answer
// inside the session folder: how they are named and how they are found.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace scribwell {

class ProviderCache {
public:
    // The raw values of every cloud service, in their order.
    static const std::vector<std::string>& providers();
    // The folder's direct entries named "transcript.<provider>.*.json", sorted
    // by name; empty when the folder can't be listed.
    static std::vector<std::filesystem::path> files(const std::filesystem::path& folder);
    // Whether `name` is such a cache file's name.
    static bool isCacheName(std::string_view name);
    // 16 lower-case hex digits: the start of the SHA-256 of the parts joined by U+001F.
    static std::string digest(const std::vector<std::string>& parts);
};

}  // namespace scribwell
