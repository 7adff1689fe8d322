#include "tests/support/MeetingRecord.h"

namespace testsupport {

nlohmann::json meetingRecord(nlohmann::json meta) {
    if (!meta.is_object()) return meta;
    if (!meta.contains("started")) meta["started"] = recordStarted;
    if (!meta.contains("files")) meta["files"] = nlohmann::json::object();
    return meta;
}

std::string meetingRecordText(const std::string& text) {
    auto meta = nlohmann::json::parse(text, nullptr, false);
    if (!meta.is_object() || (meta.contains("started") && meta.contains("files"))) return text;
    return meetingRecord(std::move(meta)).dump(2);
}

}  // namespace testsupport
