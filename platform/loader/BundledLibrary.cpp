/*
 * Searches an ordered list of places for the program's own libraries and helper files. candidates
 * builds the list, and program and entry walk it with the same test for the environment's folder
 * but different outcomes: program skips a refused file, while entry throws. Once entry has found a
 * file, a failure to load it ends the search, so a broken library isn't passed over for one
 * further down the list. processSymbol stands apart and searches what the process already holds.
 */
#include "platform/loader/BundledLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/env/Environment.h"
#include "platform/loader/ExecutablePath.h"
#include "platform/loader/LibraryPlace.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a regular file counts. A missing file, a folder and a path that
// can't be looked at all give false.
bool isFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The place of `fileName` in the named folder, when one is named: code is
// taken from there only while nobody but the user or the system can change
// it.
std::optional<fs::path> namedPlace(const std::string& fileName, const std::optional<fs::path>& namedFolder) {
    if (!namedFolder || !namedFolder->is_absolute()) return std::nullopt;
    // Must be built just as candidates builds it: program and entry compare the two paths to tell
    // whether a candidate is the environment's.
    return (*namedFolder / fileName).lexically_normal();
}

std::string refused(const std::string& what, const fs::path& place, const std::string& why) {
    return "Can't load " + what + " from " + place.string() + ": " + why + "; code is loaded only from a folder " +
           "and a file that nobody but you or the system can change (" + BundledLibrary::folderVariable + ")";
}

// What the environment names that is not looked in at all, said when
// nothing was found elsewhere.
std::string unusedFolder() {
    const auto value = Environment::process(BundledLibrary::folderVariable);
    // An absolute folder needs no remark, since its place is already in the list of places looked
    // in. A value such as "build/lib" does, because candidates left it out.
    if (!value || value->empty() || fs::path(*value).is_absolute()) return {};
    return std::string("; ") + BundledLibrary::folderVariable + " is not looked in: \"" + *value +
           "\" is no absolute path";
}

}  // namespace

std::vector<fs::path> BundledLibrary::candidates(const std::string& fileName, const fs::path& executableFolder,
                                                 const std::optional<fs::path>& namedFolder) {
    std::vector<fs::path> out;
    if (!executableFolder.empty()) {
        out.push_back(executableFolder / fileName);
        // The ".." is resolved in the text alone, without asking the disk: for an executable in
        // /opt/app/bin and a library folder called lib, this gives /opt/app/lib/scribwell/ and the
        // file name.
        out.push_back((executableFolder / ".." / SCRIBWELL_INSTALL_LIBDIR / "scribwell" / fileName).lexically_normal());
    }
    if (namedFolder && namedFolder->is_absolute()) {
        const fs::path place = (*namedFolder / fileName).lexically_normal();
        // When the environment names a folder already covered, the place keeps its earlier
        // position and is listed once. It still equals namedPlace, so the ownership check applies
        // to it all the same.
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
    const auto named = namedPlace(fileName, namedFolder);
    // An unknown executable folder becomes an empty path, which candidates leaves out, so just the
    // named folder remains.
    for (const auto& place : candidates(fileName, executableFolder.value_or(fs::path()), namedFolder)) {
        if (!isFile(place)) continue;
        // A program others could have put there is not run.
        if (named && place == *named && LibraryPlace::fileRefusal(place)) continue;
        return place;
    }
    return std::nullopt;
}

void* BundledLibrary::entry(const std::string& fileName, const char* entry, const std::string& what,
                            const std::optional<fs::path>& executableFolder, const std::optional<fs::path>& namedFolder) {
    const auto places = candidates(fileName, executableFolder.value_or(fs::path()), namedFolder);
    const auto named = namedPlace(fileName, namedFolder);
    for (const auto& place : places) {
        if (!isFile(place)) continue;
        if (named && place == *named)
            if (auto why = LibraryPlace::fileRefusal(place)) throw BundledLibraryError(refused(what, place, *why));
        // Clears any older error, so that the reason read below belongs to this dlopen.
        dlerror();
        // With RTLD_NOW a missing function fails here with a reason, instead of ending the process
        // when it is first called.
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
        // The handle is deliberately left open: closing it could unmap the library and leave the
        // returned address dangling.
        return symbol;
    }
    std::string looked;
    for (const auto& place : places) looked += (looked.empty() ? "" : ", ") + place.string();
    // The list is empty when neither an executable folder nor an absolute named folder is known;
    // the message then reads "looked for it nowhere".
    throw BundledLibraryError("Can't load " + what + ": " + fileName + " is not installed (looked for " +
                              (looked.empty() ? std::string("it nowhere") : looked) + ")" + unusedFolder() +
                              "; reinstall the program");
}

void* BundledLibrary::processSymbol(const char* name) {
    // The process's own scope; the handle is never closed.
    static void* const scope = ::dlopen(nullptr, RTLD_NOW);
    // Libraries loaded by entry are not found through this scope, because they are opened with
    // RTLD_LOCAL.
    return scope ? ::dlsym(scope, name) : nullptr;
}

// Used by table when the library loads but its entry point returns null for the version asked for.
std::string BundledLibrary::anotherVersion(const std::string& what, const std::string& fileName) {
    return "Can't load " + what + ": " + fileName + " belongs to another version of the program; reinstall the program";
}

}  // namespace platform
