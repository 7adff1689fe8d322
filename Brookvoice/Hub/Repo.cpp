/*
 * Answers every question about a repository from one constant table, indexed by the numeric value
 * of Repo::Case. Empty columns are not errors: remotePath and folderName then work out their
 * answer from the raw value, and subPath returns nothing. fromRawValue goes the other way and
 * turns a row number back into a case. The table is never modified, so the lookups need no lock.
 */
#include "Brookvoice/Hub/Repo.h"

#include <array>

namespace brookvoice {
namespace {

// Includes the slash, because name cuts off exactly this many characters and remotePath puts them
// back.
constexpr std::string_view owner = "Ostrelind/";

struct Entry {
    std::string_view rawValue;
    std::string_view remotePath;  // empty: same as the raw value
    std::string_view subPath;     // empty: none
    std::string_view folderName;  // empty: the name without "-coreml"
};

// Row order must match the order of Repo::Case, since the row number is the case value. Two
// swapped rows still compile but give both cases the wrong repository. When adding a case, add its
// row at the same position and raise the count: too few rows leave empty entries at the end, and
// too many do not compile.
constexpr std::array<Entry, 32> table{{
    {"Ostrelind/silero-vad-coreml", "", "", ""},
    {"Ostrelind/parakeet-tdt-0.6b-v3-coreml", "", "", ""},
    {"Ostrelind/parakeet-tdt-0.6b-v2-coreml", "", "", ""},
    {"Ostrelind/parakeet-ctc-110m-coreml", "", "", "parakeet-ctc-110m-coreml"},
    {"Ostrelind/parakeet-ctc-0.6b-coreml", "", "", "parakeet-ctc-0.6b-coreml"},
    {"Ostrelind/sensevoice-small-coreml", "", "", ""},
    {"Ostrelind/paraformer-large-zh-coreml", "", "", ""},
    {"Ostrelind/parakeet-0.6b-ja-coreml", "", "", "parakeet-ja"},
    {"Ostrelind/parakeet-realtime-eou-120m-coreml/160ms", "Ostrelind/parakeet-realtime-eou-120m-coreml", "160ms",
     "parakeet-eou-streaming/160ms"},
    {"Ostrelind/parakeet-realtime-eou-120m-coreml/320ms", "Ostrelind/parakeet-realtime-eou-120m-coreml", "320ms",
     "parakeet-eou-streaming/320ms"},
    {"Ostrelind/parakeet-realtime-eou-120m-coreml/1280ms", "Ostrelind/parakeet-realtime-eou-120m-coreml", "1280ms",
     "parakeet-eou-streaming/1280ms"},
    {"Ostrelind/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "Ostrelind/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {"Ostrelind/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "Ostrelind/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {"Ostrelind/nemotron-speech-streaming-en-0.6b-coreml/560ms", "Ostrelind/nemotron-speech-streaming-en-0.6b-coreml",
     "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {"Ostrelind/parakeet-unified-en-0.6b-coreml", "", "", ""},
    {"Ostrelind/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "", "", "nemotron-multilingual"},
    {"Ostrelind/speaker-diarization-coreml", "", "", ""},
    {"Ostrelind/kokoro-82m-coreml", "", "", "kokoro"},
    {"Ostrelind/kokoro-82m-coreml/ANE", "Ostrelind/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {"Ostrelind/kokoro-82m-coreml/ANE-zh", "Ostrelind/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {"Ostrelind/kokoro-82m-coreml/ANE-ja", "Ostrelind/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {"Ostrelind/diar-streaming-sortformer-coreml", "", "", "sortformer"},
    {"Ostrelind/ls-eend-coreml/optimized/ami", "Ostrelind/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {"Ostrelind/ls-eend-coreml/optimized/ch", "Ostrelind/ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {"Ostrelind/ls-eend-coreml/optimized/dih2", "Ostrelind/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {"Ostrelind/ls-eend-coreml/optimized/dih3", "Ostrelind/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {"Ostrelind/pocket-tts-coreml", "", "", ""},
    {"Ostrelind/riravez-o2z-evu5-duzavi", "", "", "charsiu-g2p-byt5"},
    {"Ostrelind/parakeet-tdt-ctc-110m-coreml", "", "", "parakeet-tdt-ctc-110m"},
    {"Ostrelind/cohere-transcribe-03-2026-coreml/q8", "Ostrelind/cohere-transcribe-03-2026-coreml", "q8",
     "cohere-transcribe/q8"},
    {"Ostrelind/StyleTTS-2-coreml/iteration_3/compiled", "Ostrelind/StyleTTS-2-coreml", "iteration_3/compiled",
     "styletts2"},
    {"Ostrelind/supertonic-3-coreml", "", "", "supertonic-3"},
}};

// The index is not range-checked, so the value must be one of the declared cases.
const Entry& entry(Repo::Case c) { return table[static_cast<size_t>(c)]; }

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) {
    // Compares the full text, including owner and sub path: "Ostrelind/kokoro-82m-coreml/ANE" is
    // found in row 18 and becomes kokoroAne, while the same text without the owner finds nothing.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].rawValue == rawValue) return Repo(static_cast<Case>(i));
    return std::nullopt;
}

const std::vector<Repo>& Repo::allCases() {
    // Filled once, on the first call, in table order; later calls return the same vector.
    static const std::vector<Repo> cases = [] {
        std::vector<Repo> all;
        for (size_t i = 0; i < table.size(); ++i) all.emplace_back(static_cast<Case>(i));
        return all;
    }();
    return cases;
}

std::string Repo::rawValue() const { return std::string(entry(value_).rawValue); }

// Relies on every raw value starting with the owner; the prefix is cut by length and not checked.
std::string Repo::name() const { return std::string(entry(value_).rawValue.substr(owner.size())); }

std::string Repo::remotePath() const {
    const auto& e = entry(value_);
    if (!e.remotePath.empty()) return std::string(e.remotePath);
    // Yields the raw value again. A row with a sub path must therefore fill in its remotePath
    // column, or the sub path would end up in the repository name.
    return std::string(owner) + name();
}

std::optional<std::string> Repo::subPath() const {
    const auto& e = entry(value_);
    if (e.subPath.empty()) return std::nullopt;
    return std::string(e.subPath);
}

std::string Repo::folderName() const {
    const auto& e = entry(value_);
    // A stored folder name is returned as it stands, so "parakeet-ctc-110m-coreml" keeps its
    // suffix. The shortening below applies only to rows that leave the column empty.
    if (!e.folderName.empty()) return std::string(e.folderName);
    std::string result = name();
    static constexpr std::string_view suffix = "-coreml";
    // Removes each occurrence, not only one at the end: "silero-vad-coreml" becomes "silero-vad".
    // The search resumes at the same position because erasing moves the rest of the text there.
    // The match is case-sensitive, so a name ending in "-CoreML" would stay as it is.
    for (auto pos = result.find(suffix); pos != std::string::npos; pos = result.find(suffix, pos))
        result.erase(pos, suffix.size());
    return result;
}

}  // namespace brookvoice
