/*
 * Small text helpers shared by transcription engines: names for input kinds, trimming, and error
 * messages built from exception pointers. describe() supplies the cause in both the
 * unreadable-audio text and EnginePreparationFailed.
 */
#include "scribwell/Engines/TranscriptionEngine.h"

namespace scribwell {

std::string_view transcriptionInputText(TranscriptionInput input) {
    switch (input) {
        case TranscriptionInput::perTrack: return "per-track";
        case TranscriptionInput::multichannel: return "multichannel";
        case TranscriptionInput::mixed: return "mixed";
    }
    return "per-track";
}

std::string describe(std::exception_ptr error) {
    // A null pointer must be caught here, since rethrowing one is undefined.
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string trimmedText(const std::string& s) {
    const char* blanks = " \t\r\n\v\f";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(blanks);
    // Both ends are inclusive, hence the + 1: for " hi " a is 1 and b is 2, giving 2 characters.
    return s.substr(a, b - a + 1);
}

std::string unreadableAudioText(const std::filesystem::path& file, std::exception_ptr underlying) {
    std::string text = "unreadable or empty audio " + file.filename().string();
    if (underlying) text += ": " + describe(underlying);
    return text;
}

// The base class is initialised first, so the message reads `engine` before it is moved into the
// member.
EnginePreparationFailed::EnginePreparationFailed(std::string engine, std::exception_ptr underlying)
    : std::runtime_error(engine + " could not be prepared: " + describe(underlying)),
      engine_(std::move(engine)),
      underlying_(std::move(underlying)) {}

}  // namespace scribwell
