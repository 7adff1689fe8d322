/*
 * Builds each kind of error by setting the caller's values into a fixed sentence. Most factories
 * also keep a raw value, such as a name or stage, next to the message, so a handler can use it
 * without parsing the text.
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"

#include "Brookvoice/TTS/Supertonic3/Supertonic3Constants.h"

namespace brookvoice {

namespace {
// Writes a shape as "[1, 50, 256]"; the separator is skipped before the first value, and an empty
// list gives "[]".
std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}
}  // namespace

// The braces call the private constructor, which a static member may use. The name is used twice,
// once in the message and once as the detail.
Supertonic3Error Supertonic3Error::modelFileNotFound(std::string name) {
    return {Kind::modelFileNotFound, "Supertonic3 model file not found: " + name, name};
}

Supertonic3Error Supertonic3Error::corruptedModel(std::string name, std::string underlying) {
    return {Kind::corruptedModel, "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")", name,
            underlying};
}

Supertonic3Error Supertonic3Error::downloadFailed(std::string detail) {
    return {Kind::downloadFailed, "Supertonic3 download failed: " + detail, detail};
}

// The message lists the supported codes from the constants, so it follows changes to that list.
// Only the rejected code is kept as the detail.
Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string code) {
    std::string available;
    for (const auto& c : Supertonic3Constants::availableLanguages()) available += (available.empty() ? "" : ", ") + c;
    return {Kind::unsupportedLanguage, "Supertonic3 unsupported language '" + code + "'. Available: " + available, code};
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, std::string underlying) {
    return {Kind::voiceStyleLoadFailed, "Supertonic3 voice style load failed at " + path + ": " + underlying, path,
            underlying};
}

// Only the component is kept as the detail; the two shapes can be read from the message alone.
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                           std::vector<std::int64_t> got) {
    return {Kind::voiceStyleShapeMismatch,
            "Supertonic3 voice style " + component + " shape mismatch: expected " + listText(expected) + ", got " +
                listText(got),
            component};
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string detail) {
    return {Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + detail, detail};
}

Supertonic3Error Supertonic3Error::configLoadFailed(std::string detail) {
    return {Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + detail, detail};
}

// Sets no detail, so both numbers appear only in the text: 80 and 70 give "Supertonic3 input chunk
// has 80 chars; max chunk length is 70."
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    return {Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                   " chars; max chunk length is " + std::to_string(maxLength) + "."};
}

// Keeps the stage as the detail and the cause separately, so the two can be read apart.
Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, std::string underlying) {
    return {Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying, stage, underlying};
}

// Takes the shapes as ready-made text, unlike voiceStyleShapeMismatch, which formats lists itself.
Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    return {Kind::invalidTensorShape, "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got,
            stage};
}

// Has no detail or underlying text, just like emptyText below.
Supertonic3Error Supertonic3Error::notInitialized() {
    return {Kind::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

Supertonic3Error Supertonic3Error::emptyText() {
    return {Kind::emptyText, "Supertonic3 received empty text after normalization."};
}

}  // namespace brookvoice
