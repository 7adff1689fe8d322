/*
 * Maps a precision to its text and to the model names that ParaformerModels looks for and loads.
 */
#include "Brookvoice/Paraformer/ParaformerPrecision.h"

namespace brookvoice::ParaformerPrecisions {

std::string_view rawValue(ParaformerPrecision precision) {
    // Whatever is not int8 takes the fp16 branch, here and in both name functions, so a new
    // enumerator needs its own case in all three.
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> fromRawValue(std::string_view text) {
    // Comparing with `rawValue` keeps both directions in step; the match is exact, so "INT8" gives
    // nullopt.
    for (auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8})
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

std::string encoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "ParaformerEncoder_int8" : "ParaformerEncoder";
}

std::string decoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "ParaformerDecoder_int8" : "ParaformerDecoder";
}

}  // namespace brookvoice::ParaformerPrecisions
