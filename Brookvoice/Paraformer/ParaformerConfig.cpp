/*
 * Picks an encoder input length; ascending buckets make the first fit the smallest, so 130 frames
 * give 256.
 */
#include "Brookvoice/Paraformer/ParaformerConfig.h"

namespace brookvoice::ParaformerConfig {

std::int64_t pickEncoderBucket(std::int64_t frames) {
    for (auto bucket : encoderBuckets)
        if (bucket >= frames) return bucket;
    return encoderBuckets.back();
}

}  // namespace brookvoice::ParaformerConfig
