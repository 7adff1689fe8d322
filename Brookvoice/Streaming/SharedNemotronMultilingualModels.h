#pragma once
// The models of one multilingual model folder, loaded once and shared by the
// recognisers of several audio streams. Nothing writes to a set after it is
// made; each bound recogniser keeps its own state, caches and buffers.
// `StreamingNemotronMultilingualAsrManager::preloadShared` makes the sets the
// program uses; a benchmark may assemble one from models of its own.
#include <memory>

#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/Streaming/NemotronMultilingualStreamingConfig.h"
#include "Brookvoice/Streaming/NemotronMultilingualTokenizer.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct SharedNemotronMultilingualModels {
    using Model = std::shared_ptr<InferenceModel>;

    Model encoder;
    Model decoder;
    Model joint;
    Model decoderJoint;
    Model decoderJointArgmax;
    Model decoderJointNoEncProj;
    Model jointNoEncProjBatched;
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    platform::ml::MLModelConfiguration mlConfiguration;
};

}  // namespace brookvoice
