#include <cstdio>
#include <string>

#include "platform/fs/FileModes.h"
#include "platform/loader/BundledLibrary.h"
#include "scribwell/commandline/CommandLine/CommandLineServices.h"
#include "scribwell/commandline/CommandLine/RootCommand.h"

namespace {

// The application (its engines and its windows), the health report and the
// running-copy request are libraries of their own, loaded only by the
// commands that need them, so that the help and the listing start without
// mapping them in, and `record` maps in only the session bus's client.
struct Library {
    const char* file;
    const char* entry;
    const char* what;
};

Library libraryFor(const std::string& which) {
    if (which == "doctor") return {"libscribwell-doctor.so", "scribwell_doctor_main_v1", "the health report"};
    if (which == "record") return {"libscribwell-request.so", "scribwell_request_main_v1", "the running-copy request"};
    return {"libscribwell-app.so", "scribwell_application_main_v1", "the application"};
}

int handOver(const std::string& which, int argc, char** argv) {
    const Library library = libraryFor(which);
    using Entry = int (*)(int, char**);
    Entry entry = nullptr;
    try {
        entry = reinterpret_cast<Entry>(platform::BundledLibrary::entry(library.file, library.entry, library.what));
    } catch (const platform::BundledLibraryError& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is created: whoever creates the program's folders and
    // files (a settings store saving a window's place included), they are
    // the user's alone.
    platform::keepNewFilesPrivate();
    scribwell::installCommandLineServices();
    return scribwell::RootCommand::main(argc, argv, &handOver);
}
