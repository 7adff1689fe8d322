#pragma once
// The id-to-piece vocabulary of a streaming model, read from a JSON object
// whose keys are token ids in decimal and whose values are the pieces.
// Pieces mark the start of a word with "▁" (U+2581). Immutable once made, so
// sessions may share one and decode from several threads at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brookvoice {

class Tokenizer {
public:
    // Reads the file. Throws std::runtime_error when it cannot be read, is
    // not JSON (or nested too deeply) or is not a JSON object of texts.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces joined, "▁" as a space, spaces and tabs trimmed at both ends.
    std::string decode(const std::vector<std::int64_t>& ids) const;
    // The piece as stored, or nothing.
    std::optional<std::string> rawToken(std::int64_t id) const;
    std::optional<std::string> piece(std::int64_t id) const { return rawToken(id); }
    const std::unordered_map<std::int64_t, std::string>& vocabulary() const { return idToToken_; }

    // A key that reads as a decimal integer: an optional sign and digits only,
    // within range.
    static std::optional<std::int64_t> parseId(const std::string& key);

private:
    std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace brookvoice
