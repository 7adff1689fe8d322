/*
 * Rebuilds Markdown transcripts from their stored JSON. The run resolves the root and has each
 * session folder opened and handed to the per-meeting step, which compares a fresh rendering with
 * the Markdown on disk. An exception from one folder goes to the callback and the walk continues,
 * so results and failures are both collected before anything is printed.
 */
#include "scribwell/commandline/Commands/FormatTranscripts.h"

#include <cstring>
#include <stdexcept>

#include "platform/fs/OpenFolder.h"
#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {
namespace fs = std::filesystem;

std::vector<fs::path> FormatTranscripts::reformat(const fs::path& root, bool dryRun, const OnFailure& onFailure) {
    if (const int error = platform::OpenFolder(root).listingError())
        throw std::runtime_error("The recordings folder " + root.string() + " cannot be read: " + std::strerror(error) + ".");
    // Only the program's meetings: a folder of the user's own is never
    // written to, whatever its files are called.
    std::vector<fs::path> rewritten;
    for (const auto& dir : SessionInventory::sessionFolders(root)) {
        try {
            if (reformatMeeting(OurMeeting::open(dir), dryRun)) rewritten.push_back(dir);
        } catch (const std::exception& e) {
            onFailure(dir, e.what());
        }
    }
    return rewritten;
}

bool FormatTranscripts::reformatMeeting(const platform::OpenFolder& folder, bool dryRun) {
    // Read and rewritten through the folder as it was opened and judged,
    // never again by its path.
    if (!OurMeeting::is(folder)) return false;
    // A meeting whose JSON has no usable status, for instance because it was never transcribed,
    // counts as unchanged, not as a failure.
    if (folder.targetStatusOf(Transcript::jsonFileName).errorNumber != 0) return false;
    auto read = folder.read(Transcript::jsonFileName);
    if (!read)
        throw std::runtime_error("couldn't read " + (folder.path() / Transcript::jsonFileName).string() + ": " +
                                 read.reason);
    const auto transcript = Transcript::decode(*read.bytes);
    // The engine is known only after decoding, so JSON that doesn't decode is reported as a
    // failure whichever engine made it.
    if (transcript.engine != "assemblyai" && transcript.engine != "elevenlabs") return false;
    std::optional<SpeakerNameMap> names;
    if (auto record = SpeakerNameRecord::read(folder)) names = record->names();
    const auto rendered = transcript.rendered(folder.path().filename().string(), names);
    // Identical bytes leave the file untouched. Markdown that is missing or can't be read counts
    // as different and is written anew.
    if (auto current = folder.read(Transcript::markdownFileName); current && *current.bytes == rendered) return false;
    // A dry run differs only here, so it still reports read and decode errors but can't foresee a
    // failed write.
    if (!dryRun) folder.writeAtomically(Transcript::markdownFileName, rendered);
    return true;
}

void FormatTranscripts::run(std::ostream& output, std::ostream& errors) const {
    const auto root = Config::resolveRoot(out);
    std::vector<std::pair<fs::path, std::string>> failures;
    const auto done = reformat(root, dryRun, [&](const fs::path& dir, const std::string& error) {
        failures.emplace_back(dir, error);
    });
    for (const auto& dir : done) output << (dir / Transcript::markdownFileName).string() << "\n";
    output << done.size() << " transcript(s) " << (dryRun ? "would be reformatted" : "reformatted") << ".\n";
    output.flush();
    // With three meetings, two rewritten and one failing, the output has two paths and a count of
    // 2, then the errors name the third and the exit status is 1. The two rewritten files stay.
    if (failures.empty()) return;
    for (const auto& [dir, error] : failures) errors << "Vesk: skipped " << dir.string() << ": " << error << "\n";
    errors << "Vesk: " << failures.size() << " session(s) could not be reformatted.\n";
    errors.flush();
    throw ExitStatus(1);
}

}  // namespace scribwell
