#pragma once
// A copy into place that stalls halfway, as from a slow stick or a network
// share that stops answering: another process writes the first bytes of a
// file into place and then holds it open, writing nothing, until it is let
// go on; then it writes the rest and closes the file.
#include <filesystem>
#include <memory>

#include "platform/process/ChildProcess.h"

namespace testsupport {

class StalledCopy {
public:
    // Returns once the first `bytes` bytes of `from` are in `to`.
    StalledCopy(const std::filesystem::path& from, const std::filesystem::path& to, size_t bytes);
    ~StalledCopy();
    StalledCopy(const StalledCopy&) = delete;
    StalledCopy& operator=(const StalledCopy&) = delete;

    // Writes the rest and returns once the copy has ended, its file closed;
    // false when the copy failed.
    bool finish();

private:
    int toCopy_ = -1;
    int fromCopy_ = -1;
    std::unique_ptr<platform::ChildProcess> copy_;
};

}  // namespace testsupport
