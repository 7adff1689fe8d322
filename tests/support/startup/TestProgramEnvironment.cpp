// Linked into every test program, outside its unity build: before any test
// runs, the program sets up the environment its tests count on, so that it
// runs alike whether ctest starts it or a developer does, from any folder
// and whatever the developer's own environment holds.
//
// Its home is a fresh folder of its own, removed as it ends.
//
// No test (nor a program it starts with this environment) reaches a server
// of the machine it runs on or the internet: the local model server and the
// model hub are ports where nothing listens, unless a test names its own. A
// developer's proxy, which would take the tests' requests to their own
// servers on 127.0.0.1 elsewhere, and hub token stay out. The variables a
// suite names for its program (area_test's ENV) are set by the program's
// own source made beside it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/startup/ProgramVariables.h"

namespace {

// The program's own home, for as long as it runs: whatever a test writes
// under the user's folders without binding a home of its own (a file
// dialog's history, a data folder) lands there, never in the developer's.
struct OwnHome {
    std::string path;
    pid_t owner = ::getpid();  // a forked child that exits leaves it be
    OwnHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "scribwell-test-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;  // the tests then say what they lack
        path = pattern;
        ::setenv("HOME", path.c_str(), 1);
    }
    ~OwnHome() {
        std::error_code ignored;
        if (!path.empty() && ::getpid() == owner) std::filesystem::remove_all(path, ignored);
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
});
}  // namespace
