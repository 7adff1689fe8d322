#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/loader/BundledLibrary.h"
#include "scribwell/App/RootCommand.h"
#include "scribwell/Wiring/ProcessServices.h"

namespace {

// The application (its engines and its windows) and the health report are
// libraries of their own, loaded only by the commands that need them, so
// that the help and the listing start without mapping them in.
int handOver(const std::string& which, int argc, char** argv) {
    const bool doctor = which == "doctor";
    std::optional<std::filesystem::path> buildPath;
#ifdef SCRIBWELL_APPLICATION_LIBRARY_BUILD_PATH
    buildPath = std::filesystem::path(doctor ? SCRIBWELL_DOCTOR_LIBRARY_BUILD_PATH : SCRIBWELL_APPLICATION_LIBRARY_BUILD_PATH);
#endif
    using Entry = int (*)(int, char**);
    Entry entry = nullptr;
    try {
        entry = reinterpret_cast<Entry>(
            doctor ? platform::BundledLibrary::entry("libscribwell-doctor.so", "scribwell_doctor_main_v1", "the health report",
                                                     buildPath)
                   : platform::BundledLibrary::entry("libscribwell-app.so", "scribwell_application_main_v1",
                                                     "the application", buildPath));
    } catch (const platform::BundledLibraryError& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    scribwell::installCommandLineServices();
    return scribwell::RootCommand::main(argc, argv, &handOver);
}
