#pragma once
// Turns vocabulary terms and phrases into the token ids of the CTC models,
// through the BPE tokenizer whose "tokenizer.json" lies in a CTC model folder.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/Vocabulary/BpeTokenizer.h"

namespace brookvoice {

class CtcTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        static Error tokenizerNotFound(const std::filesystem::path& folder) {
            return {Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string(), nullptr};
        }
        static Error missingFile(const std::string& name, const std::filesystem::path& folder) {
            return {Kind::missingFile, "Missing required file '" + name + "' in " + folder.string(), nullptr};
        }
        static Error initializationFailed(std::exception_ptr underlying);
        static Error applicationSupportNotFound() {
            return {Kind::applicationSupportNotFound, "Application Support directory not found", nullptr};
        }
        Kind kind() const { return kind_; }
        std::exception_ptr underlying() const { return underlying_; }

    private:
        Error(Kind kind, const std::string& description, std::exception_ptr underlying)
            : std::runtime_error(description), kind_(kind), underlying_(std::move(underlying)) {}
        Kind kind_;
        std::exception_ptr underlying_;
    };

    // Reads "tokenizer.json" of the folder. Throws Error.
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);
    // The same on the default folder (always the 110M variant's).
    static std::shared_ptr<const CtcTokenizer> load();
    // "<data folder>/Brookvoice/Models/parakeet-ctc-110m-coreml"; throws
    // applicationSupportNotFound when the user has no data folder.
    static std::filesystem::path getCtcModelDirectory();

    // With a leading word marker.
    std::vector<std::int64_t> encode(std::string_view text) const;
    std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
    // Both encodings, the marked one first; one list when they agree.
    std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpe) : bpeTokenizer_(std::move(bpe)) {}

private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace brookvoice
