/*
 * Pairs an error kind with its message in one exception type. The constructor is private, so code
 * outside the class makes an error through the static factories; a handler can then branch on
 * kind() and show what().
 */
#pragma once
// Failures of reading a custom vocabulary file, each with its fixed text.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace brookvoice {

class CustomVocabularyError : public std::runtime_error {
public:
    enum class Kind { unreadable, invalidJSON, missingKey, wrongType };

    static CustomVocabularyError unreadable(const std::filesystem::path& file, const std::string& reason) {
        // The braced return goes through the private two-argument constructor, which must stay
        // non-explicit for this form to compile; the same holds for the other factories.
        return {Kind::unreadable, "Cannot read vocabulary file " + file.string() + ": " + reason};
    }
    static CustomVocabularyError invalidJSON(const std::string& reason) {
        return {Kind::invalidJSON, "Vocabulary file is not valid JSON: " + reason};
    }
    static CustomVocabularyError missingKey(const std::string& key) {
        return {Kind::missingKey, "Vocabulary file lacks the required key \"" + key + "\""};
    }
    static CustomVocabularyError wrongType(const std::string& key, const std::string& expected) {
        return {Kind::wrongType, "Vocabulary file key \"" + key + "\" must be " + expected};
    }
    Kind kind() const { return kind_; }

private:
    CustomVocabularyError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

}  // namespace brookvoice
