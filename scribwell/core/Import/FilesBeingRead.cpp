/*
 * Notes on disk which files are being looked into, as small JSON files in one folder. mark()
 * writes a "reading-" file holding the identity of the file and of the running process, and the
 * Mark it returns deletes that file when destroyed. collectLeftovers() turns a mark whose process
 * is gone into an "ended-" record with the same bytes, and endedAReader() compares such records
 * with the file at hand. The folder is the only state these steps share, and both lookups list it
 * afresh, so marks of other processes count too. A caller asks endedAReader() first, then holds
 * the mark for the whole reading.
 */
#include "scribwell/core/Import/FilesBeingRead.h"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Config/DataFolder.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Marks and records share one folder and one suffix, so the prefix alone tells them apart.
constexpr std::string_view markPrefix = "reading-";
constexpr std::string_view recordPrefix = "ended-";
constexpr std::string_view suffix = ".json";

// What a file is, whatever its name: where it lives, and its size and
// modification as they stand.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t bytes = 0;
    int64_t modifiedNs = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const fs::path& file) {
    const platform::FileStatus status = platform::statusOf(file);
    if (!status) return std::nullopt;
    return Identity{status.device, status.inode, static_cast<int64_t>(status.size),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(status.modified.time_since_epoch()).count()};
}

// A missing key, a wrong type or text that was no JSON object gives nullopt, which equals no real
// identity.
std::optional<Identity> identityIn(const json& record) {
    try {
        return Identity{record.at("device").get<uint64_t>(), record.at("inode").get<uint64_t>(),
                        record.at("bytes").get<int64_t>(), record.at("modified_ns").get<int64_t>()};
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The strict comparison demands an id between prefix and suffix: "reading-.json" has 13
// characters, exactly 8 + 5, and is not taken.
bool named(std::string_view name, std::string_view prefix) {
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// Whether the process a mark names still runs: the same id started at the
// same moment of the same boot.
bool ownerRuns(const json& mark) {
    try {
        const int pid = mark.at("pid").get<int>();
        // Process ids are given out again: a mark of process 4120 started at tick 900 is dead if
        // 4120 now runs since tick 5300.
        const auto start = platform::processStart(pid);
        return start && start->bootId == mark.at("boot_id").get<std::string>() &&
               start->ticks == mark.at("start_ticks").get<uint64_t>();
    } catch (const json::exception&) {
        // A mark without usable process fields counts as left behind, so it becomes a record.
        return false;
    }
}

}  // namespace

FilesBeingRead::FilesBeingRead(fs::path folder) : folder_(std::move(folder)) { collectLeftovers(); }

fs::path FilesBeingRead::defaultFolder() { return dataFolder(Home::current()) / "Vesk ScribWell" / "import"; }

// The source must end up with an empty name, or both destructors would try to remove the same
// mark.
FilesBeingRead::Mark::Mark(Mark&& other) noexcept
    : folder_(std::move(other.folder_)), name_(std::exchange(other.name_, std::string())) {}

FilesBeingRead::Mark& FilesBeingRead::Mark::operator=(Mark&& other) noexcept {
    if (this != &other) {
        // Takes over the mark held so far and removes it at the end of this block, once the new
        // one is in place. Without it the old file would stay on the disk while this process runs.
        Mark gone(std::move(*this));
        folder_ = std::move(other.folder_);
        name_ = std::exchange(other.name_, std::string());
    }
    return *this;
}

FilesBeingRead::Mark::~Mark() {
    // An empty name means there is nothing to remove: a default Mark, a moved-from one, or one
    // that couldn't be written.
    if (name_.empty()) return;
    const platform::OpenFolder folder(folder_);
    if (!folder || folder.remove(name_) != 0)
        std::cerr << "import: can't remove the mark " << (folder_ / name_).string() << "\n";
}

FilesBeingRead::Mark FilesBeingRead::mark(const fs::path& file) const {
    const auto identity = identityOf(file);
    // What can't be looked at is not read either: the reader says why.
    if (!identity) return {};
    const int pid = platform::currentProcessId();
    const auto start = platform::processStart(pid);
    const json mark = {{"file", file.string()},
                       {"device", identity->device},
                       {"inode", identity->inode},
                       {"bytes", identity->bytes},
                       {"modified_ns", identity->modifiedNs},
                       {"pid", pid},
                       {"boot_id", start ? start->bootId : std::string()},
                       {"start_ticks", start ? start->ticks : 0}};
    // A fresh id for each mark keeps two readings of the same file apart, so the end of one
    // doesn't remove the mark of the other.
    const std::string name = std::string(markPrefix) + newUuidText() + std::string(suffix);
    try {
        platform::writeFileAtomically(folder_ / name, platform::jsonText(mark));
    } catch (const std::exception& e) {
        std::cerr << "import: can't note that " << file.filename().string() << " is being read: " << e.what() << "\n";
        return {};
    }
    return Mark(folder_, name);
}

bool FilesBeingRead::endedAReader(const fs::path& file) const {
    const auto identity = identityOf(file);
    if (!identity) return false;
    const platform::OpenFolder folder(folder_);
    if (!folder) return false;
    for (const auto& entry : folder.entriesNow()) {
        if (!entry.isFile() || !named(entry.name, recordPrefix)) continue;
        const auto read = folder.read(entry.name);
        if (!read) continue;
        // `identity` holds a value here, so a damaged record, which gives nullopt, never matches.
        if (identityIn(platform::parseJson(*read.bytes)) == identity) return true;
    }
    return false;
}

std::string FilesBeingRead::refusal(const std::string& name) {
    return localised(name + " was being read when Vesk last ended unexpectedly, so it is not read again: it may be "
                            "damaged, or in a form the decoder can't take",
                     name + " читался, когда Vesk в прошлый раз неожиданно завершился, поэтому больше не читается: "
                            "возможно, файл повреждён или в формате, который декодер не берёт");
}

void FilesBeingRead::collectLeftovers() const {
    const platform::OpenFolder folder(folder_);
    if (!folder) return;
    bool changed = false;
    for (const auto& entry : folder.entriesNow()) {
        if (!entry.isFile() || !named(entry.name, markPrefix)) continue;
        const auto read = folder.read(entry.name);
        if (!read) continue;
        const json mark = platform::parseJson(*read.bytes);
        // Marks of running processes, this one included, stay, and so does a mark that is no JSON.
        if (mark.is_discarded() || ownerRuns(mark)) continue;
        // Only the prefix changes: "reading-X.json" becomes "ended-X.json", so a repeated pass
        // over the same mark arrives at the same record name.
        const std::string record = std::string(recordPrefix) + entry.name.substr(markPrefix.size());
        try {
            // The record is written before the mark goes. Ending between the two leaves both, and
            // the next pass finishes the work; the other order could lose the file's identity. If
            // writing fails, the mark stays for a later pass.
            folder.writeAtomically(record, *read.bytes);
        } catch (const std::exception& e) {
            std::cerr << "import: can't keep the record " << record << ": " << e.what() << "\n";
            continue;
        }
        folder.remove(entry.name);
        changed = true;
        // The path serves only the message below; without a usable one, the mark's own name is
        // shown.
        const auto file = mark.is_object() ? mark.find("file") : mark.end();
        std::cerr << "import: "
                  << (file != mark.end() && file->is_string() ? fs::path(file->get<std::string>()).filename().string()
                                                              : entry.name)
                  << " was being read when the program ended; it is not read again\n";
    }
    if (changed) folder.sync();
}

}  // namespace scribwell
