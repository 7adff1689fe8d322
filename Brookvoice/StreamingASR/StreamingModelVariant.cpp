/*
 * Maps each streaming variant to its fixed facts and builds the engine that runs it. A private
 * table holds one row per variant, and the variant's enum value is the index into it, so the
 * accessors are plain lookups without a search. `createManager` picks an engine class from the
 * row's family, then takes the chunk settings from the accessor for that family. The same
 * spellings serve in both directions: parsing compares text with the strings that the lookups
 * return.
 */
#include "Brookvoice/StreamingASR/StreamingModelVariant.h"

#include "Brookvoice/StreamingASR/StreamingEouAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingNemotronAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingUnifiedAsrManager.h"
#include "Brookvoice/StreamingASR/UnifiedAsrManager.h"

namespace brookvoice {

namespace {

struct Row {
    const char* raw;
    const char* name;
    Repo::Case repo;
    StreamingModelVariant::EngineFamily family;
    std::int64_t chunkFrames, rightFrames;  // unified windowed variants
};

using F = StreamingModelVariant::EngineFamily;
// Row order must match the order of `StreamingModelVariant::Case`, because lookups use the enum
// value as the index. `nemotron560ms` has value 5 and so reads the sixth row; a row added or moved
// here alone would give later variants the wrong name and repository.
const Row rows[] = {
    {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Repo::parakeetEou160, F::parakeetEou, 0, 0},
    {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Repo::parakeetEou320, F::parakeetEou, 0, 0},
    {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Repo::parakeetEou1280, F::parakeetEou, 0, 0},
    {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", Repo::nemotronStreaming2240, F::nemotron, 0, 0},
    {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", Repo::nemotronStreaming1120, F::nemotron, 0, 0},
    {"nemotron-560ms", "Nemotron 0.6B (560ms)", Repo::nemotronStreaming560, F::nemotron, 0, 0},
    {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", Repo::parakeetUnified, F::parakeetUnified, 13, 13},
    {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", Repo::parakeetUnified, F::parakeetUnified, 7, 7},
    {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Repo::parakeetUnified, F::parakeetUnified, 2, 2},
    {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Repo::parakeetUnified, F::parakeetUnified, 7, 1},
    {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", Repo::parakeetUnified,
     F::parakeetUnified, 0, 0},
};

}  // namespace

// Built on the first call and shared from then on, so the returned reference stays valid. A new
// enum value must be added here too, or `fromRawValue` will not find it.
const std::vector<StreamingModelVariant>& StreamingModelVariant::allCases() {
    static const std::vector<StreamingModelVariant> all{
        parakeetEou160ms,      parakeetEou320ms,      parakeetEou1280ms,    nemotron2240ms,
        nemotron1120ms,        nemotron560ms,         parakeetUnified2080ms, parakeetUnified1120ms,
        parakeetUnified320ms,  parakeetUnified640ms,  parakeetUnifiedOffline15s};
    return all;
}

// The match is exact and case-sensitive; an unknown or empty string gives nullopt.
std::optional<StreamingModelVariant> StreamingModelVariant::fromRawValue(const std::string& rawValue) {
    for (auto v : allCases())
        if (rawValue == rows[v.value_].raw) return v;
    return std::nullopt;
}

std::string StreamingModelVariant::rawValue() const { return rows[value_].raw; }
std::string StreamingModelVariant::displayName() const { return rows[value_].name; }
Repo StreamingModelVariant::repo() const { return rows[value_].repo; }
StreamingModelVariant::EngineFamily StreamingModelVariant::engineFamily() const { return rows[value_].family; }

// `createManager` dereferences this result for the whole parakeetEou family, so a new variant of
// that family needs its own case here before it can be built.
std::optional<StreamingChunkSize> StreamingModelVariant::eouChunkSize() const {
    switch (value_) {
    case parakeetEou160ms: return StreamingChunkSize::ms160;
    case parakeetEou320ms: return StreamingChunkSize::ms320;
    case parakeetEou1280ms: return StreamingChunkSize::ms1280;
    default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> StreamingModelVariant::nemotronChunkSize() const {
    switch (value_) {
    case nemotron2240ms: return NemotronChunkSize::ms2240;
    case nemotron1120ms: return NemotronChunkSize::ms1120;
    case nemotron560ms: return NemotronChunkSize::ms560;
    default: return std::nullopt;
    }
}

// In the four windowed rows, chunk plus right frames times 80 ms gives the duration in the name: 7
// + 1 = 8 frames is 640 ms, 13 + 13 = 26 frames is 2080 ms. Zero chunk frames marks the offline
// variant, which gets nullopt like the other families.
std::optional<UnifiedConfig> StreamingModelVariant::unifiedConfig() const {
    const auto& row = rows[value_];
    if (row.family != F::parakeetUnified || row.chunkFrames == 0) return std::nullopt;
    return UnifiedConfig::withChunk(row.chunkFrames, row.rightFrames);
}

std::unique_ptr<StreamingAsrManager> StreamingModelVariant::createManager(
    const std::optional<platform::ml::MLModelConfiguration>& configuration) const {
    const auto modelConfiguration = configuration.value_or(platform::ml::MLModelConfiguration{});
    switch (engineFamily()) {
    case F::parakeetEou:
        // 1280 is the end-of-utterance debounce in milliseconds, the same for all three chunk
        // sizes; the last argument leaves debug features off.
        return std::make_unique<StreamingEouAsrManager>(modelConfiguration, *eouChunkSize(), 1280, false);
    case F::nemotron: return std::make_unique<StreamingNemotronAsrManager>(modelConfiguration, nemotronChunkSize());
    case F::parakeetUnified: break;
    }
    // Having a window config is what separates the streaming unified engine from the batch one.
    if (auto config = unifiedConfig())
        return std::make_unique<StreamingUnifiedAsrManager>(modelConfiguration, *config, UnifiedEncoderPrecision::int8);
    // Reached by the offline variant, whose row has no window, so the 13/13 config is supplied
    // here instead.
    return std::make_unique<UnifiedAsrManager>(modelConfiguration, UnifiedConfig::withChunk(13, 13),
                                               UnifiedEncoderPrecision::int8);
}

namespace EngineFamilies {

const char* rawValue(StreamingModelVariant::EngineFamily family) {
    switch (family) {
    case F::parakeetEou: return "parakeet-eou";
    case F::nemotron: return "nemotron";
    case F::parakeetUnified: break;
    }
    // Placed after the switch so that every path returns a string.
    return "parakeet-unified";
}

// Compares against `rawValue`, so the spellings live in one place; a new family must be added to
// this list to be parsed.
std::optional<StreamingModelVariant::EngineFamily> fromRawValue(const std::string& text) {
    for (auto f : {F::parakeetEou, F::nemotron, F::parakeetUnified})
        if (text == rawValue(f)) return f;
    return std::nullopt;
}

}  // namespace EngineFamilies

}  // namespace brookvoice
