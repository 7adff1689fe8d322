// Linked into every test program, outside its unity build: before any test
// runs, the program sets up the environment its tests count on, so that it
// runs alike whether ctest starts it or a developer does, from any folder
// and whatever the developer's own environment holds.
//
// Its home is a fresh folder of its own, removed as it ends (or, should it
// be killed, by the next test program that starts).
//
// No test (nor a program it starts with this environment) reaches a server
// of the machine it runs on or the internet: the local model server and the
// model hub are ports where nothing listens, unless a test names its own. A
// developer's proxy, which would take the tests' requests to their own
// servers on 127.0.0.1 elsewhere, and hub token stay out. The variables a
// suite names for its program (area_test's ENV) are set by the program's
// own source made beside it.
//
// The program's own libraries and helper programs are built beside its
// executable, not beside the test programs: the program is told where they
// are, as a developer could tell an installed copy.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/support/startup/ProgramVariables.h"

namespace {

// The program's own home, for as long as it runs: whatever a test writes
// under the user's folders without binding a home of its own (a file
// dialog's history, a data folder) lands there, never in the developer's.
//
// The program holds a lock on its home until it ends. A program killed
// mid-run cannot remove its home, so each program, as it starts, removes
// every home whose lock nobody holds: its owner is gone. A home just made
// is not locked yet; if another program's sweep removes it in that moment,
// the maker sees it gone once locked and makes another.
struct OwnHome {
    static constexpr std::string_view prefix = "scribwell-test-home-";
    std::string path;
    int lock = -1;
    pid_t owner = ::getpid();  // a forked child that exits leaves it be

    OwnHome() {
        std::error_code failed;
        const auto temp = std::filesystem::temp_directory_path(failed);
        if (failed) return;  // the tests then say what they lack
        removeHomesOfEndedPrograms(temp);
        for (int attempt = 0; attempt < 16 && path.empty(); ++attempt) {
            std::string pattern = (temp / (std::string(prefix) + "XXXXXX")).string();
            if (!::mkdtemp(pattern.data())) return;
            const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat held {}, named {};
            if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(pattern.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                lock = fd;
                path = pattern;
            } else {
                ::close(fd);
            }
        }
        if (!path.empty()) ::setenv("HOME", path.c_str(), 1);
    }
    ~OwnHome() {
        if (path.empty() || ::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        ::close(lock);
    }

    // Removes the homes of this user whose lock nobody holds. Only real
    // folders count: a link of that name is left alone.
    static void removeHomesOfEndedPrograms(const std::filesystem::path& temp) {
        std::error_code failed;
        std::filesystem::directory_iterator entries(temp, failed);
        if (failed) return;
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix)) continue;
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat facts {};
            if (::fstat(fd, &facts) == 0 && facts.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                std::filesystem::remove_all(entry.path(), failed);
            ::close(fd);
        }
    }
};
const OwnHome home;
const bool environmentSet = testsupport::startup::setVariables({
    {"XDG_CONFIG_HOME", nullptr},
    {"XDG_DATA_HOME", nullptr},
    {"XDG_STATE_HOME", nullptr},
    {"XDG_CACHE_HOME", nullptr},
    {"SCRIBWELL_OLLAMA_URL", "http://127.0.0.1:9"},
    {"REGISTRY_URL", "http://127.0.0.1:9"},
    {"MODEL_REGISTRY_URL", nullptr},
    {"HF_TOKEN", nullptr},
    {"http_proxy", nullptr},
    {"https_proxy", nullptr},
    {"HTTP_PROXY", nullptr},
    {"HTTPS_PROXY", nullptr},
    {"all_proxy", nullptr},
    {"ALL_PROXY", nullptr},
    {"no_proxy", nullptr},
    {"NO_PROXY", nullptr},
#ifdef SCRIBWELL_TEST_LIBRARY_FOLDER
    {"SCRIBWELL_LIBRARY_FOLDER", SCRIBWELL_TEST_LIBRARY_FOLDER},
#endif
});
}  // namespace
