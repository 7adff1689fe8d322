#pragma once
// One of the program's own shared libraries, loaded with the dynamic loader
// when a feature first needs it, so the start of every other command pays
// nothing for what it links. Such a library is installed beside the
// executable (in its folder, or in "<prefix>/<libdir>/scribwell" for
// "<prefix>/bin/<program>"), and the build puts it beside the executable
// too. Nothing else is looked in unless the environment names a folder
// ("SCRIBWELL_LIBRARY_FOLDER"; the test programs, which live elsewhere in
// the build, name the executable's): the program holds no path of the tree
// it was built in. The named folder counts only by an absolute path, and a
// file in it only while nobody but the user or the system can change the
// folder or the file (LibraryPlace).
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class BundledLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BundledLibrary {
public:
    // The variable that names one more folder to look in, after the places
    // beside the executable.
    static constexpr const char* folderVariable = "SCRIBWELL_LIBRARY_FOLDER";

    // Where `fileName` is looked for, in order, for an executable in
    // `executableFolder`; `namedFolder` (the one the environment names)
    // comes last.
    static std::vector<std::filesystem::path> candidates(const std::string& fileName,
                                                         const std::filesystem::path& executableFolder,
                                                         const std::optional<std::filesystem::path>& namedFolder);
    // The folder the environment names; nothing when unset or not absolute.
    static std::optional<std::filesystem::path> namedFolder();
    // The folder of the running executable; nothing when it can't be told.
    static std::optional<std::filesystem::path> executableFolder();

    // A helper program or file installed as the libraries are: the first of
    // the candidates for an executable in `executableFolder` that is a
    // regular file (in the named folder, one that LibraryPlace accepts);
    // nothing when none is.
    static std::optional<std::filesystem::path> program(
        const std::string& fileName,
        const std::optional<std::filesystem::path>& executableFolder = BundledLibrary::executableFolder(),
        const std::optional<std::filesystem::path>& namedFolder = BundledLibrary::namedFolder());

    // Loads the first candidate that exists for an executable in
    // `executableFolder` (symbols resolved at once and kept local to the
    // library) and returns the address of `entry`. The library stays loaded
    // for the life of the process. Throws BundledLibraryError naming `what`
    // (for example "the model runtime") and the places looked in, the
    // missing entry point, the loader's reason, or why the named folder's
    // file is refused.
    static void* entry(const std::string& fileName, const char* entry, const std::string& what,
                       const std::optional<std::filesystem::path>& executableFolder = BundledLibrary::executableFolder(),
                       const std::optional<std::filesystem::path>& namedFolder = BundledLibrary::namedFolder());

    // The table of functions a library hands out through its entry point,
    // `const Table* entry(int version)`: `Table` names the library's file
    // (libraryFileName), the entry point (entryName) and the version it was
    // built for (interfaceVersion). Loaded (see `entry`) at the first call,
    // which then runs `firstUse` on it, and kept for the life of the process.
    // Throws BundledLibraryError as `entry` does, or when the library answers
    // no table for that version (a library of another version of the
    // program); a call after a failure tries again.
    template <class Table>
    static const Table& table(const std::string& what, const std::function<void(const Table&)>& firstUse = {});

    // The address of `name` among the symbols already in the process (the
    // executable's and those of every library loaded into it globally), for
    // an optional part that is present only when something brought it in;
    // null when none has it.
    static void* processSymbol(const char* name);

private:
    static std::string anotherVersion(const std::string& what, const std::string& fileName);
};

template <class Table>
const Table& BundledLibrary::table(const std::string& what, const std::function<void(const Table&)>& firstUse) {
    static std::mutex mutex;
    static const Table* loaded = nullptr;
    std::lock_guard lock(mutex);
    if (!loaded) {
        using Entry = const Table* (*)(int version);
        auto answer = reinterpret_cast<Entry>(entry(Table::libraryFileName, Table::entryName, what));
        const Table* table = answer(Table::interfaceVersion);
        if (!table) throw BundledLibraryError(anotherVersion(what, Table::libraryFileName));
        if (firstUse) firstUse(*table);
        loaded = table;
    }
    return *loaded;
}

}  // namespace platform
