#pragma once
// The polyphonic characters and their candidate readings, from
// "POLYPHONIC_CHARS.txt" (one "<hanzi><blank><bopomofo>" per line, "#"
// comments). The distinct readings, sorted, are the polyphone model's output
// classes. Immutable; shareable.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brookvoice {

class MandarinPolyphoneCatalog {
public:
    class LoadError : public std::exception {
    public:
        // "POLYPHONIC_CHARS.txt parse error: <text>"
        static LoadError malformed(std::string text) { return LoadError(std::move(text)); }
        const std::string& text() const { return text_; }
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        explicit LoadError(std::string text)
            : text_(std::move(text)), description_("POLYPHONIC_CHARS.txt parse error: " + text_) {}
        std::string text_;
        std::string description_;
    };

    // Parses the file's text; throws LoadError at the first malformed line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Reads the file (read failures pass through) and parses it.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    // The polyphonic characters in order of first appearance.
    const std::vector<std::string>& chars() const { return chars_; }
    // Every distinct reading, sorted by code points; index k is class k.
    const std::vector<std::string>& labels() const { return labels_; }
    const std::unordered_map<std::string, std::vector<int>>& candidatesByChar() const { return candidatesByChar_; }
    const std::unordered_map<std::string, int>& charIndex() const { return charIndex_; }

    // A character's label indices in file order, or nothing.
    std::optional<std::vector<int>> candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(int label) const;
    std::optional<std::string> bopomofoDigitForm(int label) const;
    // A final tone mark (ˊ ˇ ˋ ˙) becomes the digit 2, 3, 4 or 5; no mark
    // appends 1.
    static std::string toneDigitForm(std::string_view label);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::unordered_map<std::string, std::vector<int>> candidatesByChar_;
    std::unordered_map<std::string, int> charIndex_;
};

}  // namespace brookvoice
