#include "scribwell/core/Sessions/RecordingManifest.h"

#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"

namespace scribwell {

std::optional<nlohmann::json> RecordingManifest::read(const std::filesystem::path& dir) {
    if (auto reserved = platform::readFileBeneath(dir, reserveName)) {
        auto json = platform::parseJson(*reserved);
        if (json.is_object() && json.contains("meta") && json["meta"].is_object() && !json.contains("pid")) return json;
    }
    auto bytes = platform::readFileBeneath(dir, name);
    if (!bytes) return std::nullopt;
    auto json = platform::parseJson(*bytes);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

}  // namespace scribwell
