/*
 * Turns a list of speakers into indented JSON text, writes it in one atomic step, and reads such a
 * file back. Saving replaces the whole content rather than adding to it, and loading is all or
 * nothing: an entry that fails to parse throws and no partial list is returned.
 */
#include "Brookvoice/OnlineDiarization/SpeakerFile.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"

namespace brookvoice {

void SpeakerFile::save(const std::filesystem::path& path, const std::vector<Speaker>& speakers) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& speaker : speakers) list.push_back(speaker.toJson());
    platform::AtomicWriteOptions options;
    options.newFileMode = platform::privateFileMode;
    options.createParents = platform::privateFolderMode;
    // Invalid UTF-8 in a name is replaced rather than failing the whole save.
    platform::writeFileAtomically(path, list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                                  options);
}

std::vector<Speaker> SpeakerFile::load(const std::filesystem::path& path) {
    const auto bytes = platform::readFile(path);
    // Thrown rather than returning an empty list, so a caller can tell an unreadable file from one
    // that holds no speakers.
    if (!bytes) throw std::runtime_error("Cannot read the speaker file " + path.string());
    const nlohmann::json list = nlohmann::json::parse(*bytes);
    // Without this check the loop would walk an object's values as entries, and null would load as
    // an empty list.
    if (!list.is_array()) throw nlohmann::json::type_error::create(302, "a speaker file holds a list", nullptr);
    std::vector<Speaker> speakers;
    speakers.reserve(list.size());
    for (const auto& entry : list) speakers.push_back(Speaker::fromJson(entry));
    return speakers;
}

}  // namespace brookvoice
