#include "scribwell/commandline/Commands/FormatTranscripts.h"

#include <cstring>
#include <stdexcept>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/core/Config/Config.h"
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
        std::error_code error;
        const auto jsonFile = dir / Transcript::jsonFileName;
        if (!fs::exists(jsonFile, error)) continue;
        std::optional<Transcript> transcript;
        try {
            auto read = platform::readBeneath(dir, Transcript::jsonFileName);
            if (!read) throw std::runtime_error("couldn't read " + jsonFile.string() + ": " + read.reason);
            transcript = Transcript::decode(*read.bytes);
        } catch (const std::exception& e) {
            onFailure(dir, e.what());
            continue;
        }
        if (transcript->engine != "assemblyai" && transcript->engine != "elevenlabs") continue;
        std::optional<SpeakerNameMap> names;
        if (auto record = SpeakerNameRecord::read(dir)) names = record->names();
        const auto rendered = transcript->rendered(dir.filename().string(), names);
        const auto markdownFile = dir / Transcript::markdownFileName;
        if (auto current = platform::readFileBeneath(dir, Transcript::markdownFileName); current && *current == rendered) continue;
        if (!dryRun) {
            try {
                platform::writeAtomicallyBeneath(dir, Transcript::markdownFileName, rendered);
            } catch (const std::exception& e) {
                onFailure(dir, e.what());
                continue;
            }
        }
        rewritten.push_back(dir);
    }
    return rewritten;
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
    if (failures.empty()) return;
    for (const auto& [dir, error] : failures) errors << "Vesk: skipped " << dir.string() << ": " << error << "\n";
    errors << "Vesk: " << failures.size() << " session(s) could not be reformatted.\n";
    errors.flush();
    throw ExitStatus(1);
}

}  // namespace scribwell
