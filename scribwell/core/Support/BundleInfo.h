#pragma once
// The version entries of an installation, kept in its desktop entry as
// "X-Vesk-Version" (the short version, "1.4") and "X-Vesk-Build" (the
// build number, "120").
#include <filesystem>
#include <optional>
#include <string>

namespace scribwell {

struct BundleInfo {
    std::optional<std::string> shortVersion;
    std::optional<std::string> build;

    // The entries of the "[Desktop Entry]" group of `desktopEntry`; nothing
    // for a missing or unreadable file.
    static BundleInfo read(const std::filesystem::path& desktopEntry);
};

}  // namespace scribwell
