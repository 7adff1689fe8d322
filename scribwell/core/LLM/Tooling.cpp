/*
 * Finds tool paths and version texts and remembers both. A lookup goes from the cache to the
 * installation folders and, only when these lack the tool, to the user's login shell. The cache is
 * one process-wide object behind its own mutex; the replaceable folder list has a separate one.
 * The cache mutex is released while folders are probed or a process runs, so a slow shell does not
 * hold up other readers. Two threads may therefore look up the same tool at once, and the later
 * answer is the one kept. The model list is not cached here.
 */
#include "scribwell/core/LLM/Tooling.h"

#include <algorithm>

#include "platform/env/Environment.h"
#include "platform/env/UserAccount.h"
#include "platform/fs/Existence.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/Subprocess.h"
#include "scribwell/core/LLM/Utf8.h"

namespace scribwell {
namespace {

// Guards replacedFolders only; the cached paths and versions have their own lock.
std::mutex foldersLock;
std::optional<std::vector<std::filesystem::path>> replacedFolders;

// Splits at line feeds and strips blanks and tabs from both ends. An empty line is dropped, but a
// line of blanks only becomes an empty string, so callers must expect empty elements: "a\n\n  \n
// b" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() + 1 : end + 1;
        if (line.empty()) continue;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) {
            out.emplace_back();
            continue;
        }
        size_t e = line.find_last_not_of(" \t");
        out.push_back(line.substr(b, e - b + 1));
    }
    return out;
}

}  // namespace

Tooling::Cache& Tooling::Cache::shared() {
    static Cache cache;
    return cache;
}

std::vector<std::filesystem::path> Tooling::installFolders() {
    {
        // The list is returned by value, so a caller walks its own copy after the lock is gone.
        std::lock_guard guard(foldersLock);
        if (replacedFolders) return *replacedFolders;
    }
    // The user's real home, not a replaced one: the tools are the machine's.
    return {Home::process().url / ".local/bin", "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"};
}

// Answers already in the cache are not touched; call forget as well when they must follow the new
// folders.
void Tooling::setInstallFolders(std::optional<std::vector<std::filesystem::path>> folders) {
    std::lock_guard guard(foldersLock);
    replacedFolders = std::move(folders);
}

// The SHELL variable wins over the account's entry, and an empty value counts as missing in both.
std::string Tooling::loginShell() {
    if (auto shell = platform::Environment::process("SHELL"); shell && !shell->empty()) return *shell;
    if (auto account = platform::currentUserAccount(); account && !account->shell.empty()) return account->shell;
    return "/bin/sh";
}

// A non-zero exit status and a thrown standard exception look the same to the caller. The output
// is repaired because a tool may print bytes that are not valid UTF-8.
std::optional<std::string> Tooling::run(const std::string& path, const std::vector<std::string>& arguments,
                                        double timeout) {
    try {
        auto output = Subprocess::runSync(path, arguments, "", timeout);
        if (output.status != 0) return std::nullopt;
        return utf8::repaired(output.stdoutData);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> Tooling::inInstallFolders(const std::string& tool) {
    for (const auto& folder : installFolders()) {
        auto candidate = (folder / tool).string();
        if (platform::isRunnableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// Looks past the cache and stores nothing; path and paths do the storing.
std::optional<std::string> Tooling::search(const std::string& tool) {
    if (auto found = inInstallFolders(tool)) return found;
    auto shell = loginShell();
    if (!platform::isRunnableFile(shell)) return std::nullopt;
    // The tool name is one argument of "command -v"; only names of our own reach here.
    auto output = run(shell, {"-lic", "command -v " + tool}, shellTimeout);
    if (!output) return std::nullopt;
    auto found = lines(*output);
    // Start-up files of a login shell may print text of their own before the answer, so the lines
    // are read from the last one back. The leading slash rules out answers that are not paths,
    // such as an alias or a shell builtin.
    for (auto it = found.rbegin(); it != found.rend(); ++it)
        if (it->starts_with("/") && platform::isRunnableFile(*it)) return *it;
    return std::nullopt;
}

std::optional<std::string> Tooling::path(const std::string& tool) {
    // Checked before the cache, so such a home gets nothing even for a tool found earlier, and no
    // miss is recorded.
    if (!Home::current().discoversTools) return std::nullopt;
    auto& cache = Cache::shared();
    {
        std::lock_guard guard(cache.lock);
        if (auto it = cache.paths.find(tool); it != cache.paths.end()) return it->second;
    }
    // Runs without the lock, as the shell may take seconds.
    auto found = search(tool);
    std::lock_guard guard(cache.lock);
    cache.paths[tool] = found;
    return found;
}

std::map<std::string, std::optional<std::string>> Tooling::paths(const std::vector<std::string>& tools) {
    std::map<std::string, std::optional<std::string>> out;
    if (!Home::current().discoversTools) {
        for (const auto& tool : tools) out[tool] = std::nullopt;
        return out;
    }
    auto& cache = Cache::shared();
    std::vector<std::string> missing;
    {
        std::lock_guard guard(cache.lock);
        for (const auto& tool : tools) {
            if (auto it = cache.paths.find(tool); it != cache.paths.end()) out[tool] = it->second;
            else if (std::find(missing.begin(), missing.end(), tool) == missing.end()) missing.push_back(tool);
        }
    }
    // With at most one unknown tool there is no shell start to share, so path does the lookup and
    // the caching. The guard above must have ended by now, because path takes the same
    // non-recursive mutex.
    if (missing.size() < 2) {
        for (const auto& tool : missing) out[tool] = path(tool);
        return out;
    }
    std::vector<std::string> askShell;
    for (const auto& tool : missing) {
        // An empty entry is stored for a tool not found here, so a later failure of the shell
        // still leaves a result for each name.
        out[tool] = inInstallFolders(tool);
        if (!out[tool]) askShell.push_back(tool);
    }
    const auto shell = loginShell();
    // A single leftover goes through search, which also reads the answer when the printed path
    // ends in another name.
    if (askShell.size() == 1) {
        out[askShell.front()] = search(askShell.front());
    } else if (!askShell.empty() && platform::isRunnableFile(shell)) {
        // One line per tool found; the shell's status says only whether all
        // were, so it is not read. A line counts for the tool it ends in.
        std::string command = "command -v";
        for (const auto& tool : askShell) command += " " + tool;
        std::optional<std::string> output;
        try {
            // Called directly and not through run, which would discard the paths that were found
            // whenever one tool is absent and the status is non-zero.
            output = utf8::repaired(Subprocess::runSync(shell, {"-lic", command}, "", shellTimeout).stdoutData);
        } catch (const std::exception&) {
        }
        const auto found = output ? lines(*output) : std::vector<std::string>{};
        // Matching on the last path component assigns lines to tools without relying on their
        // order: "/usr/local/bin/codex" counts for "codex" even if "claude" printed nothing.
        for (const auto& tool : askShell)
            for (auto it = found.rbegin(); it != found.rend(); ++it)
                if (it->starts_with("/") && std::filesystem::path(*it).filename() == tool &&
                    platform::isRunnableFile(*it)) {
                    out[tool] = *it;
                    break;
                }
    }
    std::lock_guard guard(cache.lock);
    // Misses are stored too, so the shell is not started again for them until forget.
    for (const auto& tool : missing) cache.paths[tool] = out[tool];
    return out;
}

// The cache key is the name alone; after the first answer for a name, path has no effect until
// forget.
std::optional<std::string> Tooling::Cache::version(const std::string& name, const std::string& path) {
    {
        std::lock_guard guard(lock);
        if (auto it = versions.find(name); it != versions.end()) return it->second;
    }
    std::optional<std::string> version;
    if (auto output = Tooling::run(path, {"--version"}, versionTimeout)) {
        for (const auto& line : lines(*output))
            if (!line.empty()) {
                // Cut at a character boundary, at most 60 characters.
                size_t bytes = 0, chars = 0;
                // Steps over whole characters by their first byte, which relies on run having
                // repaired the text. Sixty two-byte letters thus keep 120 bytes, not 60.
                while (bytes < line.size() && chars < longestVersion) {
                    unsigned char c = static_cast<unsigned char>(line[bytes]);
                    bytes += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                    ++chars;
                }
                version = line.substr(0, std::min(bytes, line.size()));
                break;
            }
    }
    std::lock_guard guard(lock);
    versions[name] = version;
    return version;
}

void Tooling::forget() {
    auto& cache = Cache::shared();
    std::lock_guard guard(cache.lock);
    cache.paths.clear();
    cache.versions.clear();
}

// Any failure, from reading the configuration to an unanswered request, gives nothing, which
// differs from an empty list sent by the server.
std::optional<std::vector<OllamaClient::Model>> Tooling::ollamaModels() {
    if (!Home::current().discoversTools) return std::nullopt;
    try {
        auto settings = Config::summary(Config::load());
        return OllamaClient::listModels(settings.ollamaBaseURL, modelListTimeout);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace scribwell
