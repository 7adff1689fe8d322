#pragma once
// Text helpers of the unified engines.
#include <string>
#include <vector>

#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/StreamingASR/UnifiedConfig.h"
#include "Brookvoice/StreamingASR/UnifiedRnntDecoder.h"

namespace brookvoice {

class Tokenizer;

// Leading and trailing spaces, tabs and other space separators removed;
// line breaks stay.
std::string trimHorizontal(const std::string& text);
// Appends each emission whose id has a piece: the piece (U+2581 as a space)
// to `transcript` and a timing of one frame; an earlier timing that would
// overlap the new start is shortened to it (never below its own start).
void appendEmissions(const std::vector<UnifiedRnntDecoder::Emission>& emissions, const Tokenizer& tokenizer,
                     const UnifiedConfig& config, std::string& transcript, std::vector<TokenTiming>& timings);

}  // namespace brookvoice
