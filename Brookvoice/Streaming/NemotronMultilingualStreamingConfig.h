#pragma once
// The shapes a multilingual streaming model folder was exported with, read
// from the folder's "metadata.json".
//
// A model folder of the multilingual streaming recogniser holds:
// - "metadata.json": one JSON object with the keys below, each optional;
// - "tokenizer.json": the vocabulary, token id (decimal text) to piece;
// - the model packagings, each as a compiled folder "<name>.mlmodelc" or a
//   package "<name>.mlpackage": "encoder" (required), "decoder", "joint",
//   "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint" and
//   "joint_noencproj_batched".
//
// "metadata.json" keys: "sample_rate", "mel_features", "chunk_mel_frames",
// "chunk_ms", "pre_encode_cache", "total_mel_frames", "vocab_size",
// "blank_idx", "encoder_dim" (the width of one encoder output frame),
// "decoder_hidden", "decoder_layers", "cache_channel_shape",
// "cache_time_shape", "num_prompts", "default_prompt_id",
// "prompt_dictionary" (language code to prompt number) and
// "lang_tag_token_ids". A missing key, or one holding a value of the wrong
// kind, takes its fallback, so a partial file still gives a whole
// configuration.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brookvoice {

class NemotronMultilingualStreamingConfig {
public:
    // The one key that names the encoder's width in "metadata.json".
    static constexpr const char* encoderDimKey = "encoder_dim";

    // The built-in configuration.
    NemotronMultilingualStreamingConfig() = default;
    // Reads a "metadata.json" file. A file that cannot be read is
    // std::runtime_error; text that is not JSON, is nested too deeply or has
    // a top level that is not an object is ASRError::processingFailed.
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile);
    // The same from the file's text (for callers that already hold it).
    static NemotronMultilingualStreamingConfig fromJsonText(const std::string& text);

    std::int64_t sampleRate() const { return sampleRate_; }
    std::int64_t melFeatures() const { return melFeatures_; }
    std::int64_t chunkMelFrames() const { return chunkMelFrames_; }
    std::int64_t chunkMs() const { return chunkMs_; }
    std::int64_t preEncodeCache() const { return preEncodeCache_; }
    std::int64_t totalMelFrames() const { return totalMelFrames_; }
    std::int64_t vocabSize() const { return vocabSize_; }
    std::int64_t blankIdx() const { return blankIdx_; }
    std::int64_t encoderDim() const { return encoderDim_; }
    std::int64_t decoderHidden() const { return decoderHidden_; }
    std::int64_t decoderLayers() const { return decoderLayers_; }
    const std::vector<std::int64_t>& cacheChannelShape() const { return cacheChannelShape_; }
    const std::vector<std::int64_t>& cacheTimeShape() const { return cacheTimeShape_; }
    std::int64_t numPrompts() const { return numPrompts_; }
    std::int64_t defaultPromptId() const { return defaultPromptId_; }
    const std::map<std::string, std::int64_t>& promptDictionary() const { return promptDictionary_; }
    const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    // Samples of 16 kHz audio in one chunk.
    std::int64_t chunkSamples() const { return chunkMelFrames_ * 160; }

    // The prompt number for a language code; the default for none, an empty
    // code or a code the table does not know.
    std::int64_t promptId(const std::optional<std::string>& language) const;

    // The models take token and prompt ids as signed 32-bit numbers: throws
    // ASRError::processingFailed when the blank id, a prompt id or a
    // language-tag id does not fit.
    void requireIdsFitInt32() const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

private:
    std::int64_t sampleRate_ = 16000;
    std::int64_t melFeatures_ = 128;
    std::int64_t chunkMelFrames_ = 112;
    std::int64_t chunkMs_ = 1120;
    std::int64_t preEncodeCache_ = 9;
    std::int64_t totalMelFrames_ = 121;
    std::int64_t vocabSize_ = 13087;
    std::int64_t blankIdx_ = 13087;
    std::int64_t encoderDim_ = 1024;
    std::int64_t decoderHidden_ = 640;
    std::int64_t decoderLayers_ = 2;
    std::vector<std::int64_t> cacheChannelShape_{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape_{1, 24, 1024, 8};
    std::int64_t numPrompts_ = 128;
    std::int64_t defaultPromptId_ = 101;
    std::map<std::string, std::int64_t> promptDictionary_{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace brookvoice
