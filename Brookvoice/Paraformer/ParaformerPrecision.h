#pragma once
// Which encoder and decoder files of the Paraformer folder are used.
#include <optional>
#include <string>
#include <string_view>

namespace brookvoice {

enum class ParaformerPrecision { fp16, int8 };

namespace ParaformerPrecisions {
// "fp16" or "int8".
std::string_view rawValue(ParaformerPrecision precision);
std::optional<ParaformerPrecision> fromRawValue(std::string_view text);
// "ParaformerEncoder" / "ParaformerEncoder_int8".
std::string encoderName(ParaformerPrecision precision);
// "ParaformerDecoder" / "ParaformerDecoder_int8".
std::string decoderName(ParaformerPrecision precision);
}  // namespace ParaformerPrecisions

}  // namespace brookvoice
