/*
 * Turns engine inputs and errors into text for records and messages, and builds the preparation
 * error, whose message already contains the cause's description.
 */
#include "scribwell/core/Engines/TranscriptionEngine.h"

#include "platform/dispatch/ErrorText.h"

namespace scribwell {

std::string_view transcriptionInputText(TranscriptionInput input) {
    switch (input) {
        case TranscriptionInput::perTrack: return "per-track";
        case TranscriptionInput::multichannel: return "multichannel";
        case TranscriptionInput::mixed: return "mixed";
    }
    // Reached when input holds a value outside the enumerators.
    return "per-track";
}

std::string describe(std::exception_ptr error) { return platform::errorText(error); }

std::string unreadableAudioText(const std::filesystem::path& file, std::exception_ptr underlying) {
    std::string text = "unreadable or empty audio " + file.filename().string();
    if (underlying) text += ": " + describe(underlying);
    return text;
}

// The base is initialised first, so the message is built before engine and underlying are moved
// from.
EnginePreparationFailed::EnginePreparationFailed(std::string engine, std::exception_ptr underlying)
    : std::runtime_error(engine + " could not be prepared: " + describe(underlying)),
      engine_(std::move(engine)),
      underlying_(std::move(underlying)) {}

}  // namespace scribwell
