/*
 * Gathers what synthesis needs from a language folder: constants, a tokenizer and voices, each
 * filled by static functions that keep no state between calls. A voice reaches the model in one of
 * two forms. A cache snapshot is copied straight into a key-value cache, while an audio prompt has
 * to be run through the model row by row or in windows. Failures carry a LoadError whose kind
 * tells callers what went wrong.
 */
#pragma once
// Reads a PocketTTS language pack's constant tensors ("constants_bin") and
// its ready-made voices (safetensors files of per-layer cache snapshots).
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/TTS/PocketTTS/SentencePieceTokenizer.h"

namespace brookvoice {

struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 floats
    std::vector<float> textEmbedTable;  // whole rows of 1024 floats
    SentencePieceTokenizer tokenizer;
    // Needed only for voices that come as an audio prompt; conditioning one of those without it
    // throws.
    std::optional<std::vector<float>> bosBeforeVoice;  // 1024 floats
};

struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // Each half holds cacheSeqLen rows of 1024 floats. With cacheSeqLen 125 there are 256000
        // floats, and the values start at index 128000.
        std::vector<float> cache;  // keys, then values
        // Becomes the layer's starting position in the key-value cache, separately from
        // cacheSeqLen.
        std::int64_t offset = 0;
    };
    std::vector<LayerCache> layers;
    std::int64_t cacheSeqLen = 0;
};

struct PocketTtsVoiceData {
    // promptLength rows of 1024 floats, back to back.
    std::vector<float> audioPrompt;
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

struct PocketTtsConstantsLoader {
    // Built through the named factories, as the constructor is private. Only invalidSize fills
    // expected and actual; the others pass 0.
    class LoadError : public std::exception {
    public:
        enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };
        static LoadError fileNotFound(std::string text) { return {Kind::fileNotFound, std::move(text), 0, 0}; }
        static LoadError invalidSize(std::string text, std::int64_t expected, std::int64_t actual) {
            return {Kind::invalidSize, std::move(text), expected, actual};
        }
        static LoadError malformed(std::string text) { return {Kind::malformed, std::move(text), 0, 0}; }
        static LoadError tokenizerLoadFailed(std::string text) { return {Kind::tokenizerLoadFailed, std::move(text), 0, 0}; }

        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual);
        Kind kind_;
        std::string text_;
        std::int64_t expected_, actual_;
        // Kept as a member because what() hands out a pointer into it, valid as long as the
        // exception lives.
        std::string description_;
    };

    struct SafetensorsTensor {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::int64_t byteOffset = 0;
        std::int64_t byteCount = 0;
    };

    // The language's constants from <root>/constants_bin.
    static PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);
    // A ready-made voice <root>/constants_bin/<cleaned name>.safetensors.
    static PocketTtsVoiceData loadVoice(const std::string& name, const std::filesystem::path& languageRoot);
    static std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsDir);
    // Keeps Unicode letters, numbers and "_".
    static std::string cleanVoiceName(std::string_view name);
    static std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view bytes, const std::string& fileLabel);
    static PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file, const std::string& voiceName);
};

}  // namespace brookvoice
