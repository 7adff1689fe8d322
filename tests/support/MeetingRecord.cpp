/*
 * Fills in the two keys that mark a meeting's record, for a JSON value, for its text, or on the
 * way to a meta.json on disk.
 */
#include "tests/support/MeetingRecord.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {

nlohmann::json meetingRecord(nlohmann::json meta) {
    if (!meta.is_object()) return meta;
    if (!meta.contains("started")) meta["started"] = recordStarted;
    if (!meta.contains("files")) meta["files"] = nlohmann::json::object();
    return meta;
}

std::string meetingRecordText(const std::string& text) {
    // With exceptions off, text that doesn't parse gives a discarded value, which is no object and
    // so returns the text untouched.
    auto meta = nlohmann::json::parse(text, nullptr, false);
    if (!meta.is_object() || (meta.contains("started") && meta.contains("files"))) return text;
    return meetingRecord(std::move(meta)).dump(2);
}

const std::filesystem::path& makeMeetingFolder(const std::filesystem::path& dir, const nlohmann::json& meta) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / "meta.json", std::ios::binary | std::ios::trunc);
    out << meetingRecord(meta).dump(2);
    out.close();
    // Closing first flushes the buffer, so a write that fails only then is caught too.
    if (!out) throw std::runtime_error("couldn't write the record of " + dir.string());
    return dir;
}

}  // namespace testsupport
