#pragma once
// Tiny model folders for the other streaming recognisers, honouring each
// engine's model contract (file names, feature names, shapes) and replaying
// a script of tokens.
//
// Every encoder marks frame t of its c-th call (c counted from 0) with the
// number c * framesPerCall + t (end-of-utterance and English encoders, which
// count their calls in the carried length cache) or c * 1000 + t (unified
// encoders, which count their calls themselves) in element 0 of the frame.
// Prediction networks count the non-blank tokens fed to them in element 0 of
// their hidden state and pass the count on. The joint then answers with the
// script entry whose frame mark and ordinal match, else blank (or, for the
// end-of-utterance joint, the end-of-utterance token on marked frames).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Brookvoice/Audio/PCMBuffer.h"

namespace speechtest {

// `samples` zero samples of 16 kHz mono audio, to feed the recognisers.
inline brookvoice::PCMBuffer silence(std::int64_t samples) {
    return {brookvoice::AudioFormat::monoFloat(16000), samples,
            std::vector<float>(static_cast<std::size_t>(samples), 0.0f)};
}

struct ScriptedToken {
    std::int64_t frame;  // the frame mark it is emitted on
    std::int64_t token;
    // The number of tokens the prediction network has been fed before it
    // (since its last reset); -1 means "its index in the script".
    std::int64_t ordinal = -1;
};

// End-of-utterance recogniser folder for one chunk size: melFrames,
// preCacheSize and validOutputLen of that size. Blank 1026, end 1024.
struct EouFolderSpec {
    std::int64_t melFrames = 17;
    std::int64_t preCacheSize = 16;
    std::int64_t validOutputLen = 2;
    std::int64_t encoderDim = 4;
    std::vector<ScriptedToken> script;
    std::vector<std::int64_t> eouFrames;  // frame marks answered with 1024
    std::map<std::int64_t, std::string> vocabulary;  // empty: the test vocabulary
    std::int64_t decoderSteps = 1;  // last dimension of the "decoder" output
    bool fused = false;
    bool omitEncodedOutput = false;
};
std::filesystem::path writeEouFolder(const std::filesystem::path& folder, const EouFolderSpec& spec);

// English streaming folder: the multilingual test folder's prediction and
// joint networks with an English encoder at "encoder/encoder_int8.mlmodelc".
struct EnglishFolderSpec {
    std::int64_t chunkMelFrames = 16;
    std::int64_t chunkMs = 160;
    std::int64_t melFeatures = 32;
    std::int64_t encoderDim = 8;
    std::vector<ScriptedToken> script;
    bool decoderJoint = false;
    bool allZeroEncoder = false;
    bool metadata = true;
};
std::filesystem::path writeEnglishFolder(const std::filesystem::path& folder, const EnglishFolderSpec& spec);

// Unified folder: encoder file name and mel frames per window given; the
// encoder gives totalMelFrames / 8 frames of which mel_length / 8 are valid.
struct UnifiedFolderSpec {
    std::string encoderFile;
    std::int64_t totalMelFrames = 769;
    std::int64_t encoderDim = 4;
    std::vector<ScriptedToken> script;
    bool tokenProb = true;
    bool omitEncoderLength = false;
};
std::filesystem::path writeUnifiedFolder(const std::filesystem::path& folder, const UnifiedFolderSpec& spec);

// SenseVoice folder: a preprocessor giving one 560-value frame per 960
// samples, and an encoder whose logits pick, on frame t, ids[t] (blank 0
// past the list), over `classes` classes.
struct SenseVoiceFolderSpec {
    std::string encoderName = "SenseVoiceSmall";
    std::vector<std::int64_t> ids;
    std::int64_t classes = 16;
    std::string vocabularyJson;  // empty: an array of "<|a|>", "▁hi", ... pieces
};
std::filesystem::path writeSenseVoiceFolder(const std::filesystem::path& folder, const SenseVoiceFolderSpec& spec);

// The test vocabulary as a JSON object text (decimal ids to pieces).
std::string vocabularyJson(const std::map<std::int64_t, std::string>& vocabulary);

}  // namespace speechtest
