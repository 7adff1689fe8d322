#include "scribwell/core/MeetingNotes/MeetingNotes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/crypto/Sha256.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/MoveAside.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

platform::AtomicWriteOptions inExistingFolder() {
    platform::AtomicWriteOptions options;
    options.createParents = std::nullopt;
    return options;
}

// The marks of a file's bytes, or nothing when they are not a JSON array of integers.
std::optional<std::vector<int64_t>> decodedMarks(const std::string& bytes) {
    auto root = platform::parseJson(bytes);
    if (!root.is_array()) return std::nullopt;
    std::vector<int64_t> marks;
    marks.reserve(root.size());
    for (const auto& value : root) {
        if (!value.is_number_integer()) return std::nullopt;
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        marks.push_back(value.get<int64_t>());
    }
    std::sort(marks.begin(), marks.end());
    return marks;
}

std::string movedAsideFailure(const fs::path& file, int err) {
    return "couldn't move the unreadable " + file.string() + " aside: " + std::strerror(err);
}

}  // namespace

int MeetingNotes::moveAside(const platform::OpenFolder& folder, const std::string& name) {
    return platform::moveAside(folder, name).errorNumber;
}

std::optional<std::string> MeetingNotes::writeNotes(const std::string& text, const fs::path& dir) {
    if (!platform::entryExists(dir)) return std::nullopt;
    const fs::path file = dir / notesFileName;
    const platform::OpenFolder folder(dir);
    // Notes that can't be read were never shown, so nothing typed since
    // stands in for them: they are kept aside rather than replaced.
    if (folder.statusOf(notesFileName)) {
        auto current = folder.read(notesFileName);
        if (!current || !text::isValidUtf8(*current.bytes))
            if (int err = moveAside(folder, notesFileName)) return movedAsideFailure(file, err);
    }
    if (isBlankText(text)) {
        if (int err = folder.remove(notesFileName); err != 0 && err != ENOENT)
            return "couldn't remove " + file.string() + ": " + std::strerror(err);
        return std::nullopt;
    }
    try {
        folder.writeAtomically(notesFileName, text, inExistingFolder());
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::nullopt;
}

std::optional<std::string> MeetingNotes::notesState(const fs::path& dir) {
    auto read = platform::readBeneath(dir, notesFileName);
    if (!read) return std::string();
    try {
        return platform::Sha256::hex(*read.bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> MeetingNotes::stateOf(const std::string& text) {
    // Blank notes leave no file.
    if (isBlankText(text)) return std::string();
    try {
        return platform::Sha256::hex(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<int64_t> MeetingNotes::readMarks(const fs::path& dir) {
    auto bytes = platform::readFileBeneath(dir, marksFileName);
    if (!bytes) return {};
    return decodedMarks(*bytes).value_or(std::vector<int64_t>{});
}

std::optional<std::string> MeetingNotes::addMarks(const std::vector<int64_t>& added, const fs::path& dir) {
    if (!platform::entryExists(dir)) return std::nullopt;
    const fs::path file = dir / marksFileName;
    const platform::OpenFolder folder(dir);
    std::vector<int64_t> marks;
    if (folder.statusOf(marksFileName)) {
        auto read = folder.read(marksFileName);
        auto decoded = read ? decodedMarks(*read.bytes) : std::nullopt;
        if (decoded)
            marks = std::move(*decoded);
        else if (int err = moveAside(folder, marksFileName))
            return movedAsideFailure(file, err);
    }
    for (int64_t ms : added) marks.push_back(std::max<int64_t>(ms, 0));
    std::sort(marks.begin(), marks.end());
    try {
        folder.writeAtomically(marksFileName, nlohmann::json(marks).dump(), inExistingFolder());
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::nullopt;
}

std::optional<std::string> MeetingNotes::moment(int64_t ms, const Transcript& transcript) {
    std::vector<const Transcript::Segment*> chosen;
    for (const auto& segment : transcript.segments)
        if (segment.end_ms >= ms - momentReach && segment.start_ms <= ms) chosen.push_back(&segment);
    if (chosen.empty()) {
        for (auto it = transcript.segments.rbegin(); it != transcript.segments.rend(); ++it)
            if (it->start_ms <= ms) {
                chosen.push_back(&*it);
                break;
            }
    }
    if (chosen.empty()) return std::nullopt;
    std::string joined;
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (i) joined += ' ';
        joined += chosen[i]->speaker + ": " + chosen[i]->text;
    }
    if (text::characterCount(joined) > momentLimit) return "\u2026" + text::suffixCharacters(joined, momentLimit);
    return joined;
}

std::optional<std::string> MeetingNotes::promptSection(const std::string& notes, const std::vector<int64_t>& marks,
                                                       const Transcript& transcript) {
    const std::string trimmed = trimmedText(notes);
    std::vector<std::string> moments;
    for (size_t i = marks.size() > marksLooked ? marks.size() - marksLooked : 0; i < marks.size(); ++i)
        if (auto found = moment(marks[i], transcript)) moments.push_back(std::move(*found));
    if (trimmed.empty() && moments.empty()) return std::nullopt;

    std::string section =
        "The person recording showed what mattered to them during the meeting. Give these topics more room in the "
        "note and keep their names and numbers exact. Their own notes may hold facts nobody said aloud: those may be "
        "used, as their notes.";
    if (!trimmed.empty()) section += "\n\nTheir notes:\n" + text::prefix(trimmed, notesLimit);
    if (!moments.empty()) {
        section += "\n\nMoments they marked as important:\n";
        for (size_t i = 0; i < moments.size(); ++i) section += (i ? "\n- " : "- ") + moments[i];
    }
    return section + "\n";
}

}  // namespace scribwell
