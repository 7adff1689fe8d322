#pragma once
// Converts the first audio track of any audio or video file that the media
// layer reads into a mono AAC file at a rate AAC supports. A mono file
// already at such a rate keeps its rate (the direct path); anything else is
// mixed to mono and resampled (the track path). A file that is already
// AAC is decoded and encoded again like any other.
#include <array>

#include "scribwell/core/Import/MediaNormalizing.h"
#include "scribwell/core/Import/NormalizationError.h"

namespace scribwell {

class MediaNormalizer final : public MediaNormalizing {
public:
    using Probe = MediaNormalizing::Probe;

    static constexpr std::array<int, 9> aacSampleRates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    // The first AAC rate not below `rate`; 48000 above that.
    static int targetRate(double rate);

    Probe probe(const std::filesystem::path& file) override;
    Normalized normalize(const std::filesystem::path& source, const std::filesystem::path& output,
                         const Progress& progress, std::stop_token stop) override;

    // How far short of its declared length a source may end before it
    // counts as cut off: decoders and containers disagree by a few frames.
    static constexpr double shortfallTolerance = 0.5;  // seconds
};

}  // namespace scribwell
