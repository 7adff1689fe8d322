/*
 * Prints usage and returns 0 when the first argument is --help or -h; otherwise prints an error
 * and returns 1.
 */
#include "scribwell/App/Entry.h"

#include <cstdio>
#include <string_view>

namespace scribwell {

int runEntry(int argc, char** argv) {
    if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf("USAGE: scribwell <subcommand>\n");
        return 0;
    }
    std::fprintf(stderr, "error: the application is not available yet in this build\n");
    return 1;
}

}  // namespace scribwell
