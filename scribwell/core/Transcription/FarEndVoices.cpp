/*
 * Turns an audio file into voice turns and matches such turns to transcript lines by time. diarize
 * answers through a bound override first; otherwise it loads the models from the models folder, or
 * lets the manager prepare them when the registry address is not the default one. Its failures
 * come back as an empty optional, some of them with a line of advice for the session. labels works
 * on its own from the turns it is given: it picks a voice for each line first and hands out
 * letters afterwards.
 */
#include "scribwell/core/Transcription/FarEndVoices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <map>

#include "Brookvoice/Diarization/OfflineDiarizerManager.h"
#include "Brookvoice/Diarization/OfflineDiarizerModels.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Sessions/SessionLog.h"

namespace scribwell {

platform::TaskLocal<FarEndVoices::Override> FarEndVoices::diarizationOverride;

namespace {

bool mirrorNamed() { return brookvoice::ModelRegistry::baseURL() != brookvoice::ModelRegistry::defaultBaseURL; }

// A bound but empty function does not count as an override, so diarize never calls an empty
// std::function.
bool overridden() { return FarEndVoices::diarizationOverride.isBound() && FarEndVoices::diarizationOverride.get(); }

}  // namespace

// A named mirror counts as within reach without being contacted, so true does not promise that
// diarize will succeed. An exception while looking in the models folder counts as no model.
bool FarEndVoices::modelWithinReach() {
    if (overridden() || mirrorNamed()) return true;
    try {
        return brookvoice::OfflineDiarizerModels::onDisk(brookvoice::OfflineDiarizerModels::defaultModelsDirectory());
    } catch (const std::exception&) {
        return false;
    }
}

void FarEndVoices::sayOff() {
    // The program's own log hears it once a run, unless someone listening
    // for the session (the `process` command) tells it already.
    static std::atomic<bool> said{false};
    // The order matters: the flag is set only when no session took the line, so a session that
    // heard it does not use up the one line for the program's own log. exchange lets a single
    // thread win when several arrive together.
    if (!SessionAdvice::give(switchedOff()) && !said.exchange(true)) std::cerr << switchedOff() << "\n";
}

std::optional<std::vector<FarEndVoices::Turn>> FarEndVoices::diarize(const std::filesystem::path& url) {
    if (overridden()) {
        try {
            return diarizationOverride.get()(url);
        } catch (...) {
            return std::nullopt;
        }
    }
    try {
        brookvoice::OfflineDiarizerConfig config;
        config.clustering.threshold = 0.7;
        config.clustering.minSpeakers = 1;
        config.clustering.maxSpeakers = 30;
        // No fixed number of speakers is set, only the range of 1 to 30 above.
        config.clustering.numSpeakers = std::nullopt;
        brookvoice::OfflineDiarizerManager manager(config);
        if (!mirrorNamed()) {
            // No download could bring them: only the copy in the models
            // folder is used, as it is, and nothing is fetched or deleted.
            const auto folder = brookvoice::OfflineDiarizerModels::defaultModelsDirectory();
            if (!brookvoice::OfflineDiarizerModels::onDisk(folder)) {
                sayOff();
                return std::nullopt;
            }
            try {
                manager.initialize(brookvoice::OfflineDiarizerModels::loadFromDisk(folder));
            } catch (const std::exception& e) {
                std::string why = e.what();
                // Keeps the first line of the message so the advice stays on one line; without a
                // line break find returns npos and the whole text is kept.
                why = why.substr(0, why.find('\n'));
                SessionAdvice::give("The far end's voices were not told apart: the voice-separation model in " +
                                    Home::current().abbreviating(folder.string()) + " doesn't load (" + why + ").");
                return std::nullopt;
            }
        } else {
            try {
                manager.prepareModels(std::nullopt, std::nullopt, false);
            } catch (...) {
                // The package's own account of it (addresses, the mirror's
                // answer) is in the session's log; the user is told what helps.
                SessionAdvice::give(modelMissing());
                return std::nullopt;
            }
        }
        auto result = manager.process(url);
        std::vector<Turn> turns;
        turns.reserve(result.segments.size());
        for (const auto& s : result.segments) turns.push_back({s.startTimeSeconds, s.endTimeSeconds, s.speakerId});
        return turns;
    } catch (...) {
        // Catches what is not a std::exception too, which keeps the promise never to throw. A
        // failure while processing the audio ends here without advice.
        return std::nullopt;
    }
}

std::string FarEndVoices::modelMissing() {
    return "The far end's voices were not told apart. " +
           UnpublishedModel::englishSentence(UnpublishedModel::Which::voiceSeparation);
}

std::string FarEndVoices::switchedOff() {
    return "Voice separation is off: the far end's voices stay \"them\". " +
           UnpublishedModel::englishSentence(UnpublishedModel::Which::voiceSeparation) +
           " With a copy there, or a model mirror named by REGISTRY_URL, it is on.";
}

std::string FarEndVoices::voiceName(size_t index) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (index < 26) return std::string(1, alphabet[index]);
    // Two letters cover 26 to 701: index 26 gives 26 / 26 - 1 = 0 and 26 % 26 = 0, so "AA"; 701
    // gives 25 and 25, so "ZZ". Index 702 falls through to "703".
    if (index < 26 * 27) return std::string(1, alphabet[index / 26 - 1]) + alphabet[index % 26];
    return std::to_string(index + 1);
}

std::vector<std::string> FarEndVoices::labels(const std::vector<TranscriptSegment>& segments,
                                              const std::vector<Turn>& turns, const std::string& side) {
    std::vector<std::optional<std::string>> voices;
    voices.reserve(segments.size());
    for (const auto& line : segments) {
        std::optional<std::string> voice;
        if (!turns.empty() && std::isfinite(line.start) && std::isfinite(line.end)) {
            double best = 0;
            const Turn* chosen = nullptr;
            for (const auto& turn : turns) {
                const double overlap = std::min(turn.end, line.end) - std::max(turn.start, line.start);
                // Overlap is measured per turn, not summed per voice. For a line from 10 to 14, a
                // turn from 8 to 11 scores 1 and one from 11 to 15 scores 3, so the second wins.
                // Turns that merely touch the line score 0 and are not chosen here; on a tie the
                // earlier turn in the list stays.
                if (overlap > best) {
                    best = overlap;
                    chosen = &turn;
                }
            }
            if (!chosen) {
                double nearest = 0;
                for (const auto& turn : turns) {
                    // The distance in seconds from the line to a turn on either side of it: a line
                    // from 10 to 12 and a turn from 13.5 to 15 are 1.5 apart, which is within
                    // nearestTurnLimit. A gap exactly at the limit still counts.
                    const double gap = std::max(0.0, std::max(turn.start - line.end, line.start - turn.end));
                    if (!chosen || gap < nearest) {
                        nearest = gap;
                        chosen = &turn;
                    }
                }
                if (nearest > nearestTurnLimit) chosen = nullptr;
            }
            if (chosen) voice = chosen->voice;
        }
        voices.push_back(std::move(voice));
    }

    std::map<std::string, std::string> names;
    // Letters follow the first appearance in the transcript, not the diarizer's ids: voices S3,
    // S1, S3 become A, B, A. Voices that no line took get no letter and do not count towards the
    // two needed for suffixes.
    for (const auto& voice : voices)
        if (voice && !names.count(*voice)) names.emplace(*voice, voiceName(names.size()));

    std::vector<std::string> out;
    out.reserve(segments.size());
    for (const auto& voice : voices)
        out.push_back(names.size() < 2 || !voice ? side : side + " " + names[*voice]);
    return out;
}

}  // namespace scribwell
