#pragma once
// A pass that may rewrite a finished transcription of the batch recogniser,
// given the 16 kHz mono audio it was made from (the custom vocabulary's
// boosting is one). The recogniser runs it, when one is set, on the result
// of every whole transcription; its worker copies never do.
#include <stop_token>

#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/Audio/AudioSampleSource.h"

namespace brookvoice {

class ResultRescoring {
public:
    virtual ~ResultRescoring() = default;
    // The result to hand out. May throw platform::CancelledError when `stop`
    // is requested; other failures are its own to handle.
    virtual ASRResult rescore(const ASRResult& result, const AudioSampleSource& audio, std::stop_token stop) const = 0;
};

}  // namespace brookvoice
