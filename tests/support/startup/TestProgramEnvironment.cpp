// Linked into every test program, outside its unity build: before any test
// runs, the program sets up the environment its tests count on, so that it
// runs alike whether ctest starts it or a developer does, from any folder
// and whatever the developer's own environment holds.
//
// No test (nor a program it starts with this environment) reaches a server
// of the machine it runs on or the internet: the local model server and the
// model hub are ports where nothing listens, unless a test names its own. A
// developer's proxy, which would take the tests' requests to their own
// servers on 127.0.0.1 elsewhere, and hub token stay out. The variables a
// suite names for its program (area_test's ENV) are set by the program's
// own source made beside it.
#include "tests/support/startup/ProgramVariables.h"

namespace {
const bool environmentSet = testsupport::startup::setVariables({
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
