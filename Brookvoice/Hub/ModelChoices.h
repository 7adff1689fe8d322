#pragma once
// Small choices of the recognisers and synthesisers that pick model file names.
// (The engines that own them read them; the model store only maps them to names.)
#include <array>
#include <optional>
#include <string_view>

namespace brookvoice {

// Encoder weights of the Parakeet TDT models.
enum class ParakeetEncoderPrecision { int8, int4 };
inline constexpr std::array<ParakeetEncoderPrecision, 2> allParakeetEncoderPrecisions{
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int4};
std::string_view rawValue(ParakeetEncoderPrecision precision);
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRaw(std::string_view raw);
std::string_view encoderFileName(ParakeetEncoderPrecision precision);

// Encoder precision of the unified recogniser.
enum class UnifiedEncoderPrecision { int8, fp16 };

// PocketTTS weights and placement.
enum class PocketTtsPrecision { fp16, int8 };
enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace brookvoice
