/*
 * Fetches the model files of a repository into a local folder and loads them as ready models.
 * loadModels makes up to two attempts through loadModelsOnce, which checks the cache, calls
 * download when something is missing, then checks and loads each requested model; between the
 * attempts the repository's folder is deleted. Listings come from HFTreeLister, and their paths
 * must pass isSafeRelativePath before FileDownloader gets the files. In loadModels the first half
 * of the progress range belongs to downloading and the second to loading. The offline switch is
 * kept in HFClient and blocks the downloading methods at their start.
 */
#include "Brookvoice/Hub/ModelHub.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Foundation/SystemInfo.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/FileDownloader.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/HFTreeLister.h"
#include "Brookvoice/Hub/ModelCache.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/ProgressReporter.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"

namespace fs = std::filesystem;

namespace brookvoice {
namespace {

const AppLogger& hubLogger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void report(const ProgressHandler& handler, double fraction, DownloadPhase phase) {
    if (handler) handler(DownloadProgress{fraction, std::move(phase)});
}

int64_t totalBytesOf(const std::vector<RemoteFile>& files) {
    int64_t total = 0;
    // A negative size counts as zero, here and where bytesDone grows, so the bytes done reach the
    // total exactly at the last file.
    for (const auto& f : files) total += std::max<int64_t>(f.size, 0);
    return total;
}

double ratio(int64_t done, int64_t total, size_t filesDone, size_t fileCount) {
    // A listing without sizes has total 0, so files are counted instead: 2 of 8 gives 0.25. With
    // no files at all the work is complete, 1.0.
    if (total >= 1) return static_cast<double>(done) / static_cast<double>(total);
    return fileCount ? static_cast<double>(filesDone) / static_cast<double>(fileCount) : 1.0;
}

// The listing names the paths files are written to: none may leave the folder.
void refuseUnsafePaths(const std::vector<RemoteFile>& files) {
    // Runs over the whole list before the first file is fetched, so one bad path stops the
    // download without leaving part of it behind.
    for (const auto& f : files)
        if (!ModelHub::isSafeRelativePath(f.path))
            throw DownloadError::invalidArtifact(f.path, "path leaves the model folder");
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

// Whether the user's data folder is known (else nothing is removed).
bool hasUserDataFolder() {
    auto xdg = platform::Environment::get("XDG_DATA_HOME");
    auto home = platform::Environment::get("HOME");
    // XDG_DATA_HOME counts only when absolute, HOME whenever it is not empty. clearAllCaches asks
    // this before it deletes the default models folder.
    return (xdg && !xdg->empty() && xdg->front() == '/') || (home && !home->empty());
}

}  // namespace

bool ModelHub::offlineMode() { return HFClient::offlineMode(); }
void ModelHub::setOfflineMode(bool on) { HFClient::setOfflineMode(on); }
const SessionConfiguration& ModelHub::session() { return HFClient::session(); }

// Checks component by component. "a/b.bin" passes; "a//b", "a/" and "a/../b" fail, since empty and
// dot components are refused even where the path would end up inside the folder.
bool ModelHub::isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

void ModelHub::download(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, ProgressHandler progressHandler,
                        const std::optional<SessionConfiguration>& configuration, std::stop_token stop) {
    const std::string folderName = repo.folderName();
    if (offlineMode()) throw DownloadError::networkDisabled("Download(" + folderName + ")");
    hubLogger().info("Downloading " + folderName + " from HuggingFace...");

    const SessionConfiguration& listingSession = configuration ? *configuration : session();
    const fs::path repoFolder = directory / folderName;
    fs::create_directories(repoFolder);

    std::set<std::string> wanted = ModelNames::getRequiredModelNames(repo, variant);
    wanted.insert(additionalModelNames.begin(), additionalModelNames.end());
    const std::optional<std::string> sub = repo.subPath();
    std::vector<std::string> patterns;
    // The closing slash keeps "A.mlmodelc/" from matching a neighbour such as "A.mlmodelc2/x".
    // With sub "v2" the pattern is "v2/A.mlmodelc/".
    for (const auto& name : wanted) patterns.push_back(sub ? *sub + "/" + name + "/" : name + "/");

    report(progressHandler, 0.0, DownloadPhase::listing());

    auto matchesPattern = [&](const std::string& path) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return startsWith(path, p); });
    };
    // Lets the walk enter folders on the way to a pattern. A folder's path has no closing slash,
    // so "A.mlmodelc" doesn't match its own pattern "A.mlmodelc/" and is let in here, as is "x"
    // for "x/A.mlmodelc/".
    auto patternInside = [&](const std::string& path) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& p) { return startsWith(p, path + "/"); });
    };
    HFTreeLister::IncludeFilter filter;
    if (!sub) {
        // Patterns end in a slash, so a wanted plain file can't match one; .json and .txt files
        // are taken by their ending wherever the walk finds them.
        filter = [&](const std::string& path, bool isDirectory) {
            if (isDirectory) return patterns.empty() || matchesPattern(path) || patternInside(path);
            return patterns.empty() || matchesPattern(path) || endsWith(path, ".json") || endsWith(path, ".txt");
        };
    } else {
        // No file outside the subfolder is taken. Inside it, .json, .model and .bin files pass by
        // their ending and others only under a pattern, or all of them when no names are wanted.
        filter = [&](const std::string& path, bool isDirectory) {
            if (isDirectory)
                return path == *sub || startsWith(path, *sub + "/") || matchesPattern(path) || patternInside(path);
            const bool inside = startsWith(path, *sub + "/");
            if (endsWith(path, ".json") || endsWith(path, ".model")) return inside;
            return inside && (patterns.empty() || matchesPattern(path) || endsWith(path, ".bin"));
        };
    }
    auto fetch = HFTreeLister::fetch(listingSession, stop);
    std::vector<RemoteFile> files = HFTreeLister::listTree(repo.remotePath(), sub.value_or(""), filter, fetch);

    if (sub) {
        // A wanted plain file not found in the subfolder is looked for at the top of the
        // repository: with sub "v2", a "vocab.json" that only the root holds is added with its
        // root path. Model bundles are left out of this search, as they are folders and the
        // listing holds only files.
        std::set<std::string> listedNames;
        for (const auto& f : files) listedNames.insert(lastComponent(f.path));
        std::set<std::string> stillMissing;
        for (const auto& name : wanted)
            if (!endsWith(name, ".mlmodelc") && !endsWith(name, ".mlpackage") && !listedNames.count(lastComponent(name)))
                stillMissing.insert(name);
        if (!stillMissing.empty()) {
            auto rootFilter = [&](const std::string& path, bool isDirectory) {
                // Refusing every folder keeps this second listing to the top level.
                return !isDirectory && stillMissing.count(lastComponent(path)) > 0;
            };
            auto shared = HFTreeLister::listTree(repo.remotePath(), "", rootFilter, fetch);
            files.insert(files.end(), shared.begin(), shared.end());
        }
    }
    refuseUnsafePaths(files);

    hubLogger().info("Found " + std::to_string(files.size()) + " files to download");
    const int64_t totalBytes = totalBytesOf(files);
    const int count = static_cast<int>(files.size());
    int64_t bytesDone = 0;
    for (int i = 0; i < count; ++i) {
        const RemoteFile& file = files[i];
        std::string relative = file.path;
        // The subfolder's prefix is cut so that "v2/A.mlmodelc/x" lands at "A.mlmodelc/x" in the
        // repository's folder, where verifyModelsPresent and loadModelsOnce look. Files from the
        // root listing have no prefix and stay as they are.
        if (sub && startsWith(file.path, *sub + "/")) relative = file.path.substr(sub->size() + 1);
        if (!isSafeRelativePath(relative)) throw DownloadError::invalidArtifact(file.path, "path leaves the model folder");
        const fs::path destination = repoFolder / relative;

        FileDownloader::BytesCallback onBytes;
        if (progressHandler)
            onBytes = ProgressReporter{progressHandler, 0.5}.liveBytesCallback(bytesDone, totalBytes, i, count);
        auto outcome = FileDownloader::ensure(file, repo.remotePath(), destination, true, directory, configuration,
                                              onBytes, stop);
        bytesDone += std::max<int64_t>(file.size, 0);
        if (outcome == FileDownloader::Outcome::downloaded) {
            if ((i + 1) % 10 == 0 || i == count - 1)
                hubLogger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
            // With 60 of 80 bytes done this reports 0.5 * 0.75 = 0.375.
            report(progressHandler, 0.5 * std::min(ratio(bytesDone, totalBytes, i + 1, count), 1.0),
                   DownloadPhase::downloading(i + 1, count));
        }
    }

    // A wanted name that the listing did not hold has caused no error so far; here it becomes one.
    ModelCache::verifyModelsPresent(repoFolder, wanted);
    hubLogger().info("Downloaded all required models for " + folderName);
}

void ModelHub::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& destinationRoot,
                                    ProgressHandler progressHandler, std::function<bool(const std::string&)> shouldSkip,
                                    std::stop_token stop) {
    const std::string folderName = repo.folderName();
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + "/" + subdirectory + ")");
    report(progressHandler, 0.0, DownloadPhase::listing());

    // The skip test sees folders too, so skipping one leaves out everything in it.
    auto filter = [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); };
    auto files = HFTreeLister::listTree(repo.remotePath(), subdirectory, filter, HFTreeLister::fetch(session(), stop));
    refuseUnsafePaths(files);

    const int count = static_cast<int>(files.size());
    hubLogger().info("Found " + std::to_string(count) + " files in " + subdirectory);
    const int64_t totalBytes = totalBytesOf(files);
    // With no files the loop below reports nothing, so completion is reported here.
    report(progressHandler, count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count));

    int64_t bytesDone = 0;
    for (int i = 0; i < count; ++i) {
        const RemoteFile& file = files[i];
        FileDownloader::BytesCallback onBytes;
        if (progressHandler && file.size >= 1)
            onBytes = ProgressReporter{progressHandler, 1.0}.liveBytesCallback(bytesDone, totalBytes, i, count);
        // The listed path keeps the subdirectory, so unlike in download the files land in that
        // subdirectory of destinationRoot.
        auto outcome = FileDownloader::ensure(file, repo.remotePath(), destinationRoot / file.path, false,
                                              destinationRoot, std::nullopt, onBytes, stop);
        bytesDone += std::max<int64_t>(file.size, 0);
        // Reported for files already present as well, unlike in download. The whole range from 0
        // to 1 is used, as no loading follows.
        report(progressHandler, std::min(ratio(bytesDone, totalBytes, i + 1, count), 1.0),
               DownloadPhase::downloading(i + 1, count));
        if (outcome != FileDownloader::Outcome::alreadyPresent && ((i + 1) % 5 == 0 || i == count - 1))
            hubLogger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " " + subdirectory +
                             " files");
    }
    hubLogger().info("Downloaded " + subdirectory + " from " + folderName);
}

std::string ModelHub::fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                double minBackoff, std::stop_token stop) {
    if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, stop);
}

platform::HttpResponse ModelHub::fetchWithAuth(const std::string& url, std::stop_token stop) {
    if (offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
    platform::HttpRequest request;
    request.url = url;
    HFClient::prepare(request, session());
    return HFClient::send(request, stop);
}

std::map<std::string, ModelHub::Model> ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                            const fs::path& directory,
                                                            platform::ml::MLComputeUnits computeUnits,
                                                            const std::optional<std::string>& variant,
                                                            ProgressHandler progressHandler, std::stop_token stop,
                                                            ModelLoader loader) {
    SystemInfo::logOnce(hubLogger());
    if (!loader) loader = [](const fs::path& folder, const platform::ml::MLModelConfiguration& configuration) {
        return platform::ml::MLModel::load(folder, configuration);
    };
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler, stop, loader);
    } catch (...) {
        auto error = std::current_exception();
        const std::string description = describeError(error);
        // Offline comes first because a purged cache could not be fetched again. The bare throw
        // passes on the original error unchanged.
        if (offlineMode()) {
            hubLogger().warning("Offline mode: load failed and re-download blocked. " + description);
            throw;
        }
        // A cancelled load says nothing about the state of the files, so they are kept for the
        // next call.
        if (RetryPolicy::isCancellation(error)) {
            hubLogger().info("Load cancelled; preserving model cache. " + description);
            throw;
        }
        hubLogger().warning("First load failed: " + description);
        hubLogger().info("Deleting cache and re-downloading\u2026");
        // The whole repository folder goes, other variants in it included, so the second attempt
        // has to download again. If the deletion fails, that attempt works with what is left.
        ModelCache::purgeCorruptedCache(directory / repo.folderName());
    }
    // Outside the try, so a second failure reaches the caller and there is no third attempt. The
    // handler can see the fraction fall back, since download reports 0.0 again.
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler, stop, loader);
}

std::map<std::string, ModelHub::Model> ModelHub::loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                                const fs::path& directory,
                                                                platform::ml::MLComputeUnits computeUnits,
                                                                const std::optional<std::string>& variant,
                                                                const ProgressHandler& progressHandler,
                                                                std::stop_token stop, const ModelLoader& loader) {
    SystemInfo::logOnce(hubLogger());
    fs::create_directories(directory);
    const fs::path repoFolder = directory / repo.folderName();
    const std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    // download works out the required names itself, so only the names beyond them are passed to
    // it.
    std::set<std::string> extra;
    for (const auto& name : modelNames)
        if (!required.count(name)) extra.insert(name);
    std::set<std::string> wanted = required;
    wanted.insert(extra.begin(), extra.end());

    const auto missing = ModelCache::missingModels(repoFolder, wanted);
    if (missing.empty()) {
        hubLogger().info("Found " + repo.folderName() + " locally, no download needed");
        // Puts the progress at the point where the download's half ends, so loading starts from
        // 0.5 with or without a download.
        report(progressHandler, 0.5, DownloadPhase::downloading(0, 0));
    } else if (offlineMode()) {
        hubLogger().error("Offline mode: required models missing at " + repoFolder.string() + ": " +
                          quotedList(missing));
        throw DownloadError::modelMissing(repo.folderName(), missing);
    } else {
        hubLogger().info("Models not found in cache at " + repoFolder.string());
        download(repo, directory, variant, extra, progressHandler, std::nullopt, stop);
    }

    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;

    std::map<std::string, Model> models;
    const size_t n = modelNames.size();
    for (size_t i = 0; i < n; ++i) {
        // The loader is not given the token, so a stop during a load takes effect only before the
        // next model.
        platform::throwIfCancelled(stop);
        const std::string& name = modelNames[i];
        const fs::path url = repoFolder / name;
        // The earlier check only showed that something exists under this name. A folder without
        // its "coremldata.bin" is caught here before the loader sees it, and the error leads
        // loadModels to purge and retry.
        ModelCache::validateCompiledModelLayout(url, name);
        // Reported before loading: four models give 0.5, 0.625, 0.75 and 0.875, and 1.0 follows
        // after the loop. With no names the loop is skipped, so n is never a zero divisor.
        report(progressHandler, 0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n),
               DownloadPhase::compiling(name));
        const auto started = std::chrono::steady_clock::now();
        models[name] = loader(url, configuration);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.2f", ms);
        hubLogger().info("Compiled model " + name + " in " + elapsed + " ms :: " + SystemInfo::summary());
    }
    report(progressHandler, 1.0, DownloadPhase::compiling(""));
    return models;
}

void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    std::error_code ec;
    // Errors are dropped, so a folder that was missing and one that can't be deleted look the same
    // to the caller.
    fs::remove_all(directory / repo.folderName(), ec);
}

void ModelHub::clearAllCaches() {
    std::error_code ec;
    // The two deletions are decided separately: ".cache/brookvoice" depends on HOME alone, while
    // XDG_DATA_HOME is enough for the models folder.
    if (hasUserDataFolder()) fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ec);
    if (auto home = platform::Environment::get("HOME"); home && !home->empty())
        fs::remove_all(fs::path(*home) / ".cache" / "brookvoice", ec);
    hubLogger().info("All model caches cleared");
}

}  // namespace brookvoice
