#pragma once
// A stand-in for a program the program starts (a file manager, the sound
// settings, a tool): an executable script that writes the file-creation
// mask it was started with ("0022") beside itself and ends. Its folder comes
// first on PATH for the life of the object, so a program found by name on
// PATH is this one.
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

class MaskProbe {
public:
    explicit MaskProbe(const std::string& name = "mask-probe");
    ~MaskProbe();
    MaskProbe(const MaskProbe&) = delete;
    MaskProbe& operator=(const MaskProbe&) = delete;

    const std::filesystem::path& program() const { return program_; }
    // The mask it wrote, waiting at most `seconds` for it; "" when it never ran.
    std::string reported(double seconds = 20) const;

private:
    TempDir dir_;
    std::filesystem::path program_;
    std::string previousPath_;
    bool hadPath_ = false;
};

}  // namespace testsupport
