/*
 * Plants a shell script in a temporary folder, puts that folder first on PATH, and later polls for
 * the file in which the script leaves its umask.
 */
#include "tests/support/MaskProbe.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

MaskProbe::MaskProbe(const std::string& name) {
    // Written under another name and renamed: a reader sees all of it or nothing.
    const fs::path report = dir_ / "mask";
    program_ = dir_.write(name, "#!/bin/sh\numask > '" + report.string() + ".part' && mv '" + report.string() +
                                    ".part' '" + report.string() + "'\n");
    fs::permissions(program_, fs::perms::owner_all);
    if (const char* path = std::getenv("PATH")) {
        hadPath_ = true;
        previousPath_ = path;
    }
    // With no earlier PATH the folder stands alone, since a trailing colon would add the current
    // directory to the search.
    const std::string path = dir_.path().string() + (hadPath_ ? ":" + previousPath_ : "");
    ::setenv("PATH", path.c_str(), 1);
}

MaskProbe::~MaskProbe() {
    if (hadPath_)
        ::setenv("PATH", previousPath_.c_str(), 1);
    else
        ::unsetenv("PATH");
}

std::string MaskProbe::reported(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::string text = readText(dir_ / "mask");
        // The file is read before the clock is checked, so even a bound of 0 gets one look at it.
        if (!text.empty() || std::chrono::steady_clock::now() > deadline) {
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testsupport
