#pragma once
// An installed copy on a read-only volume (a mounted image) cannot keep the
// login item working once the volume is gone: offer to copy the
// installation into the user's "Applications" folder and start it there.
// A system package on a read-only "/usr" stays where it is.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "scribwell/core/Installation/AgentCLI.h"
#include "scribwell/core/Installation/Runtime.h"

namespace scribwell {

class ApplicationRelocation {
public:
    // The user's answer to the move question: true to move.
    using Ask = std::function<bool()>;
    // Shows an error (the text) after a failed move.
    using Report = std::function<void(const std::string&)>;

    // "~/Applications" of the current home.
    static std::filesystem::path targetFolder();

    // A prefix the system's packages install into: "/usr", "/usr/local", or
    // one whose "bin/scribwell" is one of `managed` (links resolved). Such a
    // prefix is read-only by the administrator's choice, not a mounted image.
    static bool isSystemPrefix(const std::filesystem::path& prefix,
                               const std::vector<std::filesystem::path>& managed = AgentCLI::managedCLIs());
    // Whether an installation at `prefix` is offered the move: only from a
    // read-only volume that is not a system prefix.
    static bool offersMove(const std::filesystem::path& prefix, bool volumeIsReadOnly,
                           const std::vector<std::filesystem::path>& managed = AgentCLI::managedCLIs());
    // True with an installation that is not offered the move.
    static bool supportsPersistentFeatures(const std::optional<AppBundle>& bundle, bool volumeIsReadOnly,
                                           const std::vector<std::filesystem::path>& managed =
                                               AgentCLI::managedCLIs());

    // Asks and moves when the installation sits on a read-only volume. True
    // when the moved copy started and this process should end. Without `ask`
    // nothing moves; without `report` a failure goes unshown. Never throws.
    static bool offerMoveIfNeeded(const std::optional<AppBundle>& bundle, Ask ask = {}, Report report = {});

    // Copies `from` into `in` under its own name through a hidden staging
    // folder, replacing an older copy; the staging folder never stays.
    // Throws std::filesystem::filesystem_error.
    static std::filesystem::path install(const std::filesystem::path& from, const std::filesystem::path& in);
};

}  // namespace scribwell
