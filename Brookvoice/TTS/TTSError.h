#pragma once
// The general speech-synthesis error of the text front end.
#include <exception>
#include <string>

namespace brookvoice {

class TTSError : public std::exception {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // "Download failed: <text>"
    static TTSError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    // "Model <text> is corrupted"
    static TTSError corruptedModel(std::string text) { return {Kind::corruptedModel, std::move(text)}; }
    // "Model <text> not found"
    static TTSError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
    // "Processing failed: <text>"
    static TTSError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    TTSError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace brookvoice
