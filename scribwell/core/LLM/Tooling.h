#pragma once
// Finds the outside command-line tools that serve as language-model
// back-ends ("claude", "codex"), tells their versions and lists the local
// model server's models. Paths and versions are cached for the life of the
// process, misses included, until `forget`.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/LLM/OllamaClient.h"

namespace scribwell {

class Tooling {
public:
    struct Found {
        std::string name;
        std::string path;
        std::optional<std::string> version;
        bool operator==(const Found&) const = default;
    };

    class Cache {
    public:
        static Cache& shared();
        // The cached version text of `name`, else the answer of `path --version` (a miss is cached too).
        std::optional<std::string> version(const std::string& name, const std::string& path);

    private:
        friend class Tooling;
        std::mutex lock;
        std::map<std::string, std::optional<std::string>> paths;
        std::map<std::string, std::optional<std::string>> versions;
    };

    static constexpr double shellTimeout = 8;
    static constexpr double versionTimeout = 20;
    static constexpr size_t longestVersion = 60;
    static constexpr double modelListTimeout = 2;

    // The full path of an executable tool, or nothing. Nothing at once when
    // the current home does not look for tools.
    static std::optional<std::string> path(const std::string& tool);
    // The paths of several tools, as `path` gives each, with one login shell
    // for every tool the installation folders lack ("command -v claude
    // codex"): a shell that reads the user's start-up files is the slow part.
    static std::map<std::string, std::optional<std::string>> paths(const std::vector<std::string>& tools);
    static void forget();
    static std::optional<std::vector<OllamaClient::Model>> ollamaModels();

    // The installation folders tried before the login shell, in order.
    static std::vector<std::filesystem::path> installFolders();
    // Replaces the installation folders (tests); nothing restores the standard ones.
    static void setInstallFolders(std::optional<std::vector<std::filesystem::path>> folders);
    // The shell asked for a tool's path.
    static std::string loginShell();

private:
    static std::optional<std::string> inInstallFolders(const std::string& tool);
    static std::optional<std::string> search(const std::string& tool);
    // Standard output of a successful run, else nothing.
    static std::optional<std::string> run(const std::string& path, const std::vector<std::string>& arguments,
                                          double timeout);
};

}  // namespace scribwell
