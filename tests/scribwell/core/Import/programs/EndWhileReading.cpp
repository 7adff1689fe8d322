// Imports one file as the phone inbox does, with a converter that ends the
// process by a fault of its own once it has begun reading the file: what a
// decoder that crashes on a hostile file does to the program.
//
//   end_while_reading <recordings folder> <marks folder> <file>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>

#include "scribwell/core/Import/MediaImportCoordinator.h"

namespace {
class CrashingConverter final : public scribwell::MediaNormalizing {
public:
    Probe probe(const std::filesystem::path& file) override {
        char bytes[4096];
        std::ifstream(file, std::ios::binary).read(bytes, sizeof bytes);
        // No core file for a fault the test asks for.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
        return {};
    }
    Normalized normalize(const std::filesystem::path&, const std::filesystem::path&, const Progress&,
                         std::stop_token) override {
        return {};
    }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: end_while_reading <recordings folder> <marks folder> <file>\n");
        return 2;
    }
    scribwell::MediaImportCoordinator coordinator(argv[1], std::make_shared<CrashingConverter>(), {}, argv[2]);
    scribwell::ImportRequest request;
    request.source = argv[3];
    request.origin = "phone";
    coordinator.importFiles({request}, {});
    // Reached only when the file was not read.
    return 3;
}
