/*
 * Gives callers one small value type that names a streaming model and can create its engine. The
 * value holds nothing but an enum, and its properties are looked up from that when asked. The
 * usual path is to parse or pick a variant, call `createManager`, then load the models and stream
 * audio through the common interface.
 */
#pragma once
// The catalogue of streaming model variants and the factory that builds the
// engine of each behind the common streaming interface.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/Hub/Repo.h"
#include "Brookvoice/StreamingASR/NemotronStreamingConfig.h"
#include "Brookvoice/StreamingASR/StreamingAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingChunkSize.h"
#include "Brookvoice/StreamingASR/UnifiedConfig.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class StreamingModelVariant {
public:
    // The numeric values index the table in the source file, so the order here and there must
    // change together.
    enum Case {
        parakeetEou160ms,
        parakeetEou320ms,
        parakeetEou1280ms,
        nemotron2240ms,
        nemotron1120ms,
        nemotron560ms,
        parakeetUnified2080ms,
        parakeetUnified1120ms,
        parakeetUnified320ms,
        parakeetUnified640ms,
        parakeetUnifiedOffline15s
    };
    enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

    // Both conversions are implicit, so a `Case` can be passed where a variant is expected, and a
    // variant can be compared or switched on like the enum.
    constexpr StreamingModelVariant(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    static std::optional<StreamingModelVariant> fromRawValue(const std::string& rawValue);
    static const std::vector<StreamingModelVariant>& allCases();

    std::string rawValue() const;
    std::string displayName() const;
    Repo repo() const;
    EngineFamily engineFamily() const;
    // The three chunk accessors give nullopt when the variant belongs to another family.
    std::optional<StreamingChunkSize> eouChunkSize() const;
    std::optional<NemotronChunkSize> nemotronChunkSize() const;
    std::optional<UnifiedConfig> unifiedConfig() const;

    // A new engine, not loaded; the caller runs loadModels before use.
    std::unique_ptr<StreamingAsrManager> createManager(
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt) const;

private:
    Case value_;
};

namespace EngineFamilies {
const char* rawValue(StreamingModelVariant::EngineFamily family);
std::optional<StreamingModelVariant::EngineFamily> fromRawValue(const std::string& rawValue);
}  // namespace EngineFamilies

}  // namespace brookvoice
