#include "platform/loader/BundledLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/env/Environment.h"
#include "platform/loader/ExecutablePath.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<fs::path> BundledLibrary::candidates(const std::string& fileName, const fs::path& executableFolder,
                                                 const std::optional<fs::path>& namedFolder) {
    std::vector<fs::path> out;
    if (!executableFolder.empty()) {
        out.push_back(executableFolder / fileName);
        out.push_back((executableFolder / ".." / SCRIBWELL_INSTALL_LIBDIR / "scribwell" / fileName).lexically_normal());
    }
    if (namedFolder && namedFolder->is_absolute()) {
        const fs::path place = (*namedFolder / fileName).lexically_normal();
        if (std::find(out.begin(), out.end(), place) == out.end()) out.push_back(place);
    }
    return out;
}

std::optional<fs::path> BundledLibrary::namedFolder() {
    // The process's own environment: a scope bound for one task changes
    // where a task looks for settings, never where the program's own code is.
    const auto value = Environment::process(folderVariable);
    if (!value || value->empty()) return std::nullopt;
    fs::path folder(*value);
    if (!folder.is_absolute()) return std::nullopt;
    return folder;
}

std::optional<fs::path> BundledLibrary::executableFolder() {
    const auto executable = executablePath();
    if (!executable) return std::nullopt;
    return executable->parent_path();
}

std::optional<fs::path> BundledLibrary::program(const std::string& fileName, const std::optional<fs::path>& executableFolder,
                                                const std::optional<fs::path>& namedFolder) {
    for (const auto& place : candidates(fileName, executableFolder.value_or(fs::path()), namedFolder))
        if (isFile(place)) return place;
    return std::nullopt;
}

void* BundledLibrary::entry(const std::string& fileName, const char* entry, const std::string& what,
                            const std::optional<fs::path>& executableFolder, const std::optional<fs::path>& namedFolder) {
    const auto places = candidates(fileName, executableFolder.value_or(fs::path()), namedFolder);
    for (const auto& place : places) {
        if (!isFile(place)) continue;
        dlerror();
        void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = dlerror();
            throw BundledLibraryError("Can't load " + what + " from " + place.string() + ": " +
                                      (reason ? reason : "unknown loader error"));
        }
        void* symbol = ::dlsym(handle, entry);
        if (!symbol) {
            ::dlclose(handle);
            throw BundledLibraryError("Can't load " + what + ": " + place.string() + " has no entry point " + entry);
        }
        return symbol;
    }
    std::string looked;
    for (const auto& place : places) looked += (looked.empty() ? "" : ", ") + place.string();
    throw BundledLibraryError("Can't load " + what + ": " + fileName + " is not installed (looked for " +
                              (looked.empty() ? std::string("it nowhere") : looked) + "); reinstall the program");
}

void* BundledLibrary::processSymbol(const char* name) {
    // The process's own scope; the handle is never closed.
    static void* const scope = ::dlopen(nullptr, RTLD_NOW);
    return scope ? ::dlsym(scope, name) : nullptr;
}

std::string BundledLibrary::anotherVersion(const std::string& what, const std::string& fileName) {
    return "Can't load " + what + ": " + fileName + " belongs to another version of the program; reinstall the program";
}

}  // namespace platform
