#pragma once
// The six caches an LS-EEND model carries from chunk to chunk, as aligned
// float32 arrays. Copying the record shares the arrays; `copy()` makes
// independent ones.
#include "Brookvoice/Foundation/ANEMemoryUtils.h"
#include "Brookvoice/StreamingDiarization/LSEENDMetadata.h"

namespace brookvoice {

struct LSEENDState {
    // Zero-filled arrays of the metadata's shapes. Throws ANEMemoryError.
    explicit LSEENDState(const LSEENDMetadata& metadata);

    void reset();
    LSEENDState copy() const;
    // Copies each array into the other record's array of the same field.
    void copy(LSEENDState& to) const;

    MLMultiArray encRetKv;      // [encNLayers, 1, nHeads, headDim, headDim]  "enc_kv"
    MLMultiArray encRetScale;   // [encNLayers, 1]                            "enc_scale"
    MLMultiArray encConvCache;  // [encNLayers, 1, convKernelSize, nUnits]    "enc_conv_cache"
    MLMultiArray cnnWindow;     // [1, nUnits, 2 x convDelay]                 "cnn_window"
    MLMultiArray decRetKv;      // [decNLayers, maxNspks, nHeads, headDim, headDim]  "dec_kv"
    MLMultiArray decRetScale;   // [decNLayers, 1]                            "dec_scale"

private:
    LSEENDState() = default;
};

}  // namespace brookvoice
