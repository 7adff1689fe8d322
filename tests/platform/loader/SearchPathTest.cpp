// Every executable and shared library the build made finds what it links
// only in absolute folders: an empty entry of its search path (RPATH or
// RUNPATH) is the folder the program was started from, and a relative one
// is found from there too, so a library planted in that folder would run.
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SearchPath {
    std::string tag;  // "RPATH" or "RUNPATH"
    std::string value;
};

template <class T>
bool readAt(std::ifstream& in, uint64_t offset, T& out) {
    in.seekg(std::streamoff(offset));
    return bool(in.read(reinterpret_cast<char*>(&out), sizeof out));
}

// The search paths of a 64-bit ELF executable or shared library; nothing
// for any other file. A file that can't be read as one fails the test.
std::vector<SearchPath> searchPaths(const fs::path& file, bool& isProgram) {
    isProgram = false;
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in || !readAt(in, 0, header)) return {};
    if (std::string_view(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || (header.e_type != ET_EXEC && header.e_type != ET_DYN))
        return {};
    isProgram = true;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i)
        if (!readAt(in, header.e_shoff + i * header.e_shentsize, sections[i])) {
            ADD_FAILURE() << file << ": its section table can't be read";
            return {};
        }
    std::vector<SearchPath> out;
    for (const auto& section : sections) {
        if (section.sh_type != SHT_DYNAMIC) continue;
        if (section.sh_link >= sections.size()) {
            ADD_FAILURE() << file << ": its dynamic section names no string table";
            return out;
        }
        const auto& strings = sections[section.sh_link];
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            if (!readAt(in, section.sh_offset + at, entry) || entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_RPATH && entry.d_tag != DT_RUNPATH) continue;
            std::string value;
            in.seekg(std::streamoff(strings.sh_offset + entry.d_un.d_val));
            std::getline(in, value, '\0');
            out.push_back({entry.d_tag == DT_RPATH ? "RPATH" : "RUNPATH", value});
        }
    }
    return out;
}

// The entries of `path` that are empty or relative. "$ORIGIN" is the
// object's own folder, not the current one.
std::vector<std::string> unsafeEntries(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = path.find(':', start);
        const std::string entry = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (entry.empty() || !(entry.starts_with("/") || entry.starts_with("$ORIGIN") || entry.starts_with("${ORIGIN}")))
            out.push_back(entry);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(SearchPath, AnEmptyOrRelativeEntryIsFound) {
    using Entries = std::vector<std::string>;
    EXPECT_EQ(unsafeEntries("/usr/lib/x"), Entries{});
    EXPECT_EQ(unsafeEntries("$ORIGIN/../lib:/usr/lib"), Entries{});
    EXPECT_EQ(unsafeEntries("/usr/lib/x:"), Entries{""});
    EXPECT_EQ(unsafeEntries(":/usr/lib/x"), Entries{""});
    EXPECT_EQ(unsafeEntries("/a::/b"), Entries{""});
    EXPECT_EQ(unsafeEntries(""), Entries{""});
    EXPECT_EQ(unsafeEntries("lib:./x:/ok"), (Entries{"lib", "./x"}));
}

TEST(SearchPath, NoExecutableOrLibraryOfTheBuildSearchesTheCurrentFolder) {
    const fs::path build = BUILD_FOLDER;
    size_t programs = 0;
    bool sawBlas = false;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(build, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        // CMake's own probes of the compiler are no part of the program.
        std::error_code ignored;  // a file another test just removed is no program
        if (it->is_directory(ignored) && it->path().filename() == "CMakeFiles") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
        bool isProgram = false;
        const auto paths = searchPaths(it->path(), isProgram);
        if (!isProgram) continue;
        ++programs;
        if (it->path() == fs::path(BLAS_LIBRARY)) sawBlas = true;
        for (const auto& [tag, value] : paths)
            EXPECT_EQ(unsafeEntries(value), std::vector<std::string>{})
                << it->path().string() << " has the " << tag << " \"" << value << "\"";
    }
    EXPECT_FALSE(error) << error.message();
    // The library that links a system library from a folder of its own is
    // among them (this program's build needs it).
    EXPECT_TRUE(sawBlas) << BLAS_LIBRARY;
    EXPECT_GT(programs, 1u);
}
