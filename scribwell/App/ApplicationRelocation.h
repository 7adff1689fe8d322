#pragma once
// An installed copy on a read-only volume (a mounted image) cannot keep the
// login item working once the volume is gone: offer to copy the
// installation into the user's "Applications" folder and start it there.
#include <filesystem>
#include <functional>
#include <optional>

#include "scribwell/App/Runtime.h"

namespace scribwell {

class ApplicationRelocation {
public:
    // The user's answer to the move question: true to move.
    using Ask = std::function<bool()>;
    // Shows an error (the text) after a failed move.
    using Report = std::function<void(const std::string&)>;

    // "~/Applications" of the current home.
    static std::filesystem::path targetFolder();

    static bool volumeIsReadOnly(const std::filesystem::path& location);
    static bool supportsPersistentFeatures(const std::optional<AppBundle>& bundle, bool volumeIsReadOnly);

    // Asks and moves when the installation sits on a read-only volume. True
    // when the moved copy started and this process should end. Never throws.
    static bool offerMoveIfNeeded(const std::optional<AppBundle>& bundle, Ask ask = {}, Report report = {});

    // Copies `from` into `in` under its own name through a hidden staging
    // folder, replacing an older copy; the staging folder never stays.
    // Throws std::filesystem::filesystem_error.
    static std::filesystem::path install(const std::filesystem::path& from, const std::filesystem::path& in);
};

}  // namespace scribwell
