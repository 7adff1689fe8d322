#pragma once
// The one place where the speech package fetches model files from the hub
// and turns a repository into loaded models: repository and sub-folder
// downloads (resumable, one file after another, only what is missing), a
// small-file fetch with retries, load-once with one purge and retry, cache
// clearing, and the offline switch that forbids all network use.
//
// The operations block the calling thread; `stop` cancels a running one.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Hub/Repo.h"
#include "Brookvoice/Hub/SessionConfiguration.h"
#include "platform/ml/MLModel.h"
#include "platform/net/HttpClient.h"

namespace brookvoice {

class ModelHub {
public:
    static bool offlineMode();
    static void setOfflineMode(bool on);
    // The shared request settings of the hub client.
    static const SessionConfiguration& session();

    // Downloads the files of `repo` that its models need (the required names
    // for `variant` plus `additionalModelNames`) into
    // `directory`/`repo.folderName()`, then checks that every one is there.
    static void download(Repo repo, const std::filesystem::path& directory,
                         const std::optional<std::string>& variant = std::nullopt,
                         const std::set<std::string>& additionalModelNames = {}, ProgressHandler progressHandler = {},
                         const std::optional<SessionConfiguration>& configuration = std::nullopt,
                         std::stop_token stop = {});

    // Downloads every file of one folder of the repository that `shouldSkip`
    // does not refuse, to `destinationRoot`/<its repository path>.
    static void downloadSubdirectory(Repo repo, const std::string& subdirectory,
                                     const std::filesystem::path& destinationRoot, ProgressHandler progressHandler = {},
                                     std::function<bool(const std::string& path)> shouldSkip = {},
                                     std::stop_token stop = {});

    // One small file, with retries.
    static std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                 double minBackoff, std::stop_token stop = {});
    // One request with the hub token (for the hub's own origin), sent once.
    static platform::HttpResponse fetchWithAuth(const std::string& url, std::stop_token stop = {});

    using Model = std::shared_ptr<platform::ml::MLModel>;
    using ModelLoader =
        std::function<Model(const std::filesystem::path& folder, const platform::ml::MLModelConfiguration& configuration)>;

    // Makes sure the repository's files are on disk, checks and loads each
    // named compiled model in order. A first failure that is neither a
    // cancellation nor in offline mode deletes the repository folder and
    // tries once more. `loader` defaults to the model runtime.
    static std::map<std::string, Model> loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                   const std::filesystem::path& directory,
                                                   platform::ml::MLComputeUnits computeUnits,
                                                   const std::optional<std::string>& variant = std::nullopt,
                                                   ProgressHandler progressHandler = {}, std::stop_token stop = {},
                                                   ModelLoader loader = {});

    // Removes the repository's folder; never fails.
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Removes "$XDG_DATA_HOME/Brookvoice/Models" (default
    // "~/.local/share/Brookvoice/Models") and "~/.cache/brookvoice"; never fails.
    static void clearAllCaches();

    // Whether a path from a listing stays inside the folder it is placed in:
    // relative, with no empty, "." or ".." component.
    static bool isSafeRelativePath(const std::string& path);

private:
    static std::map<std::string, Model> loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                       const std::filesystem::path& directory,
                                                       platform::ml::MLComputeUnits computeUnits,
                                                       const std::optional<std::string>& variant,
                                                       const ProgressHandler& progressHandler, std::stop_token stop,
                                                       const ModelLoader& loader);
};

}  // namespace brookvoice
