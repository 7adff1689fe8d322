/*
 * Finds the installation around an executable by resolving its links and checking the folder
 * layout, then combines that with the volume's state to decide whether lasting features are
 * offered.
 */
#include "scribwell/core/Installation/Runtime.h"

#include <system_error>

#include "platform/fs/Volume.h"
#include "platform/loader/ExecutablePath.h"
#include "scribwell/core/Installation/ApplicationRelocation.h"

namespace scribwell {
namespace fs = std::filesystem;

fs::path Runtime::executableURL() { return platform::executablePath().value_or(fs::path()); }

std::optional<AppBundle> Runtime::bundleOf(const fs::path& executable) {
    std::error_code error;
    // A link in "~/.local/bin" thus leads to the real prefix. An unknown executable path arrives
    // here empty, fails to resolve and gives no installation.
    auto resolved = fs::canonical(executable, error);
    if (error) return std::nullopt;
    auto bin = resolved.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    auto prefix = bin.parent_path();
    auto entry = prefix / "share" / "applications" / "scribwell.desktop";
    if (!fs::is_regular_file(entry, error)) return std::nullopt;
    return AppBundle{prefix, resolved, entry};
}

std::optional<AppBundle> Runtime::appBundle() { return bundleOf(executableURL()); }

bool Runtime::supportsPersistentFeatures() {
    auto bundle = appBundle();
    if (!bundle) return false;
    return ApplicationRelocation::supportsPersistentFeatures(
        bundle, platform::volumeIsReadOnly(bundle->folder));
}

}  // namespace scribwell
