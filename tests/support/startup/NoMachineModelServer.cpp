// Part of every test program: before any test runs, the program's own
// environment names a closed port as the local model server, so that no
// test (nor a program it starts with this environment) reaches a server of
// the machine it runs on. A test that wants one names its own.
#include <cstdlib>

namespace {
const bool closedModelServerNamed = [] { return ::setenv("SCRIBWELL_OLLAMA_URL", "http://127.0.0.1:9", 0) == 0; }();
}  // namespace
