/*
 * Reads the setup record as a JSON object and clears it again. Both operations go through one
 * tolerant reader, for which a missing, broken or differently shaped file is simply no record.
 */
#include "scribwell/App/SetupState.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "scribwell/Config/Config.h"

namespace scribwell {
namespace {
std::optional<nlohmann::json> readObject(const std::filesystem::path& at) {
    auto text = platform::readFile(at);
    if (!text) return std::nullopt;
    // With exceptions switched off, broken text comes back as a discarded value, which the next
    // line turns into none.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}
}  // namespace

std::filesystem::path SetupState::path() { return Config::configDir() / "setup.json"; }

std::optional<long long> SetupState::completedVersion(const std::filesystem::path& at) {
    auto json = readObject(at);
    if (!json) return std::nullopt;
    auto it = json->find("version");
    if (it == json->end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        double v = it->get<double>();
        if (v == static_cast<double>(static_cast<long long>(v))) return static_cast<long long>(v);
    }
    return std::nullopt;
}

void SetupState::reset(const std::filesystem::path& at) {
    auto json = readObject(at);
    // A fresh object takes over this one key, so "version" and everything else is dropped, and
    // completedVersion then finds none.
    if (json && json->contains("system_audio_heard_at")) {
        nlohmann::json kept = nlohmann::json::object();
        kept["system_audio_heard_at"] = (*json)["system_audio_heard_at"];
        platform::writeFileAtomically(at, platform::jsonText(kept));
        return;
    }
    // Files without that key end here, and so do those that aren't a JSON object. A file that is
    // already gone counts as success, so a reset can be repeated.
    if (::unlink(at.c_str()) != 0 && errno != ENOENT)
        throw platform::FileError("couldn't remove " + at.string() + ": " + std::strerror(errno), errno);
}

}  // namespace scribwell
