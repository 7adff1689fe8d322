/*
 * Decides whether a repository's cached files can be used and readies the disk for writing them.
 * Presence is judged by name alone in missingModels, on which verifyModelsPresent builds, while
 * validateCompiledModelLayout looks into one model folder. A failed deletion in
 * purgeCorruptedCache is only logged, whereas createDirectoryRobustly throws when it can't provide
 * the folder. Nothing is remembered between calls, so each answer comes from the disk.
 */
#include "Brookvoice/Hub/ModelCache.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DomainError.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "platform/fs/Existence.h"

namespace fs = std::filesystem;

namespace brookvoice {
namespace {

const AppLogger& cacheLogger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

// The components of `path` below `root`, when `path` lies strictly below it.
std::optional<std::vector<fs::path>> componentsBelow(const fs::path& path, const fs::path& root) {
    // The comparison is by text and follows no links. With root "/m/", "/m/a/b" gives "a" and "b",
    // while "/m" itself and "/m/../x" give nothing.
    if (root.empty() || root.is_absolute() != path.is_absolute()) return std::nullopt;
    const fs::path p = path.lexically_normal();
    const fs::path r = root.lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty() && std::next(ri) == r.end()) break;  // a trailing separator
        if (pi == p.end() || *pi != *ri) return std::nullopt;
    }
    std::vector<fs::path> rest;
    for (; pi != p.end(); ++pi) {
        if (pi->empty()) continue;
        // Normalising keeps leading ".." in relative paths: "../../x" under the root ".." still
        // has a ".." left here, which would climb above the root.
        if (*pi == ".." || *pi == ".") return std::nullopt;
        rest.push_back(*pi);
    }
    if (rest.empty()) return std::nullopt;
    return rest;
}

}  // namespace

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models)
        if (!platform::entryExists(folder / name)) missing.push_back(name);
    std::sort(missing.begin(), missing.end());
    return missing;
}

void ModelCache::verifyModelsPresent(const fs::path& folder, const std::set<std::string>& models) {
    auto missing = missingModels(folder, models);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
}

void ModelCache::validateCompiledModelLayout(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    auto status = fs::status(folder, ec);
    // The status follows links, so a linked folder passes and a dangling link counts as missing.
    if (!fs::exists(status))
        throw DomainError(DomainError::fileDomain, DomainError::noSuchFileCode, "Model file not found: " + name)
            .withFilePath(folder.string());
    if (!fs::is_directory(status))
        throw DomainError(DomainError::fileDomain, DomainError::corruptFileCode, "Model path is not a directory: " + name)
            .withFilePath(folder.string());
    if (!fs::exists(folder / "coremldata.bin", ec)) {
        cacheLogger().error("Missing coremldata.bin in " + name);
        throw DomainError(DomainError::fileDomain, DomainError::corruptFileCode,
                          "Missing coremldata.bin in model: " + name)
            .withFilePath(folder.string());
    }
}

void ModelCache::purgeCorruptedCache(const fs::path& folder) {
    std::error_code ec;
    if (!platform::entryExists(folder)) return;  // nothing there: nothing to say
    fs::remove_all(folder, ec);
    if (!ec) {
        cacheLogger().info("Successfully deleted corrupted cache at " + folder.string());
        return;
    }
    // The folder vanished in the meantime, which is the wanted result.
    if (ec == std::errc::no_such_file_or_directory) return;
    cacheLogger().warning("Failed to delete cache: " + ec.message());
    cacheLogger().info("Will attempt to overwrite during re-download");
}

void ModelCache::createDirectoryRobustly(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    auto below = componentsBelow(folder, root);
    if (!below) {
        // Outside the models folder nothing is repaired.
        fs::create_directories(folder);
        return;
    }
    // The root is made without repair: a file standing in its place makes this throw.
    if (!fs::is_directory(root, ec)) fs::create_directories(root);
    fs::path step = root.lexically_normal();
    for (const auto& component : *below) {
        step /= component;
        // symlink_status looks at the link itself, which lets the link case below be told from a
        // real folder.
        auto status = fs::symlink_status(step, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("couldn't examine the model folder", step, ec);
        if (!fs::exists(status)) {
            // From the first gap down nothing can be in the way, so the rest is made in one call.
            fs::create_directories(folder);
            return;
        }
        if (fs::is_symlink(status)) {
            // A folder the user linked elsewhere is used as it is, but the
            // repair never deletes anything through a link.
            if (fs::is_directory(step, ec)) {
                fs::create_directories(folder);
                return;
            }
            throw fs::filesystem_error("a symbolic link blocks the model folder's path", step,
                                       std::make_error_code(std::errc::not_a_directory));
        }
        if (fs::is_directory(status)) continue;
        cacheLogger().warning("Removing file blocking directory creation: " + step.string());
        // With root "/m" and a file at "/m/a", asking for "/m/a/b" replaces the file by a folder
        // here; the next round finds "b" missing and creates it.
        fs::remove(step);
        fs::create_directory(step);
    }
}

}  // namespace brookvoice
