#pragma once
// Tiny model folders for the multilingual streaming recogniser that honour
// its model contract (names, shapes, cache tensors) and replay a script.
//
// The encoder counts its own calls in the length cache ("cache_len" starts at
// 1 and comes back one higher), so frame f of the c-th encoder call carries
// its number g = c * framesPerChunk + f in element 0 of every frame of
// "encoded" and of "encoder_proj". The prediction network counts the tokens
// fed to it in element 0 of its state. Every joint form (bare, fused, argmax,
// projected, batched) then answers the n-th emission with the script's n-th
// token when its frame is g, and blank otherwise. Every decode path therefore
// gives the same tokens at the same frames.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace speechtest {

struct StreamingScriptToken {
    std::int64_t frame;  // the encoder frame it is emitted on
    std::int64_t token;
};

struct StreamingFolderSpec {
    // chunk_mel_frames; a chunk is 160 times as many samples and gives a
    // chunk_mel_frames / 8 encoder frames.
    std::int64_t chunkMelFrames = 16;
    std::int64_t melFeatures = 32;
    std::int64_t encoderDim = 8;
    std::int64_t decoderHidden = 4;
    std::int64_t decoderLayers = 1;
    // Token ids 0..vocabSize-1; the blank is vocabSize.
    std::int64_t vocabSize = 12;
    std::map<std::int64_t, std::string> vocabulary;
    std::vector<std::int64_t> langTags;
    std::map<std::string, std::int64_t> prompts{{"auto", 3}, {"en-US", 1}, {"de-DE", 2}};
    std::int64_t defaultPrompt = 3;
    std::vector<StreamingScriptToken> script;

    // Packagings written into the folder.
    bool decoder = true, joint = true;
    bool decoderJoint = false, decoderJointArgmax = false, decoderJointNoEncProj = false;
    bool batchedJoint = false;
    std::int64_t batchK = 4;
    bool encoderProj = true;
    bool statefulEncoder = false;
    // Write the encoder as a package ("encoder.mlpackage") instead of a compiled folder.
    bool encoderAsPackage = false;
    // Extra "metadata.json" members (replacing the written ones).
    std::map<std::string, std::string> metadataOverrides;  // key -> JSON text

    std::int64_t framesPerChunk() const { return chunkMelFrames / 8; }
    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
};

// Writes "metadata.json", "tokenizer.json" and the packagings into `folder`.
std::filesystem::path writeStreamingFolder(const std::filesystem::path& folder, const StreamingFolderSpec& spec);

// A vocabulary for tests: 0 "▁hello", 1 "▁world", 2 "▁again", 3 "!", 4 "▁good",
// 5 "▁day", 6 "<en>", 7 "<de>", 8 "▁one", 9 "▁two", 10 "▁three", 11 "<blank>".
std::map<std::int64_t, std::string> testVocabulary();

}  // namespace speechtest
