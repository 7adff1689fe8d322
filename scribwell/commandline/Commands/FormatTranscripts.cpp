#include "scribwell/commandline/Commands/FormatTranscripts.h"

#include <algorithm>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {
namespace fs = std::filesystem;

std::vector<fs::path> FormatTranscripts::reformat(const fs::path& root, bool dryRun, const OnFailure& onFailure) {
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename().string().starts_with(".")) continue;
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

    std::vector<fs::path> rewritten;
    for (const auto& entry : entries) {
        const auto dir = entry.path();
        std::error_code error;
        const bool directory = entry.is_directory(error);
        if (error) {
            onFailure(dir, error.message());
            continue;
        }
        if (!directory) continue;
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
