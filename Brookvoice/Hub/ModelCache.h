#pragma once
// Checks on the model cache: which required files are there, whether a
// compiled model folder is sound, deleting a damaged folder, and creating
// cache folders in a way that survives a stray file where a folder should be.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace brookvoice {

class ModelCache {
public:
    // The names with nothing (file or folder) at `folder`/name, sorted.
    static std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                                  const std::set<std::string>& models);
    // Throws DownloadError::modelNotFound naming the first missing name.
    static void verifyModelsPresent(const std::filesystem::path& folder, const std::set<std::string>& models);
    // Throws DomainError (file domain): code 4 when nothing is there, 259 when
    // it is not a folder or lacks "coremldata.bin".
    static void validateCompiledModelLayout(const std::filesystem::path& folder, const std::string& name);
    // Deletes the folder; never throws.
    static void purgeCorruptedCache(const std::filesystem::path& folder);
    // Makes sure a folder exists at `folder`. Below `root` (the models
    // folder) a plain file standing where a folder must be is removed with a
    // warning and replaced by a folder; nothing at or above `root` is ever
    // removed, and nothing is removed through a symbolic link (a link to a
    // folder is used as it is; any other link fails the call). Throws std::filesystem::filesystem_error.
    static void createDirectoryRobustly(const std::filesystem::path& folder, const std::filesystem::path& root);
};

}  // namespace brookvoice
