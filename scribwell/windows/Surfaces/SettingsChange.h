#pragma once
// One change of the configuration that the running application applies, as
// the settings applier reports them (at most one of each per change, in
// this order).
#include <filesystem>

namespace scribwell {

struct SettingsChange {
    enum class Kind { liveTranscription, icons, recordingsRoot, appearance };
    Kind kind = Kind::icons;
    bool liveTranscription = false;        // `liveTranscription`: the new value
    std::filesystem::path recordingsRoot;  // `recordingsRoot`: the new root
};

}  // namespace scribwell
