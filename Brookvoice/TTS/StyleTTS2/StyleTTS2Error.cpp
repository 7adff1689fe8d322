/*
 * Builds each error in two moves: the constructor takes the kind and the finished message, then
 * the factory stores the raw arguments in the fields that the accessors read. The string fields
 * are shared between kinds, so what detail_ or underlying_ means depends on the kind. Nothing here
 * throws on purpose; callers throw the returned object.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"

#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Constants.h"

namespace brookvoice {

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string name) {
    StyleTTS2Error e(Kind::modelFileNotFound, "StyleTTS2 model file not found: " + name);
    // The move comes after the message is built, because the message still reads name. The other
    // factories keep the same order.
    e.detail_ = std::move(name);
    return e;
}

StyleTTS2Error StyleTTS2Error::corruptedModel(std::string name, std::string underlying) {
    StyleTTS2Error e(Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")");
    e.detail_ = std::move(name);
    // Holds the cause here, whereas invalidTensorShape puts the expected shape in the same field.
    e.underlying_ = std::move(underlying);
    return e;
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string message) {
    StyleTTS2Error e(Kind::downloadFailed, "StyleTTS2 download failed: " + message);
    e.detail_ = std::move(message);
    return e;
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string message) {
    StyleTTS2Error e(Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + message);
    e.detail_ = std::move(message);
    return e;
}

StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    // For 300 tokens and a limit of 256 this reads "Text produced 300 tokens; StyleTTS2 max bucket
    // holds 256."
    StyleTTS2Error e(Kind::textTooLong, "Text produced " + std::to_string(tokenCount) +
                                            " tokens; StyleTTS2 max bucket holds " + std::to_string(maxLength) + ".");
    e.tokenCount_ = tokenCount;
    e.maxLength_ = maxLength;
    return e;
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    const auto& sizes = StyleTTS2Constants::bucketTokenSizes();
    // back() is the largest only while the bucket list stays in ascending order; with 64, 128, 256
    // it is 256. An empty list reports 0.
    const std::int64_t largest = sizes.empty() ? 0 : sizes.back();
    StyleTTS2Error e(Kind::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                                  " tokens (max bucket = " + std::to_string(largest) + ").");
    // The largest bucket goes into the message only, so maxLength() stays 0 for this kind.
    e.tokenCount_ = tokenCount;
    return e;
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string message) {
    StyleTTS2Error e(Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + message);
    e.detail_ = std::move(message);
    return e;
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, std::string underlying) {
    StyleTTS2Error e(Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying);
    // The stage goes in detail_, so a handler can tell which model failed without parsing the
    // message.
    e.detail_ = std::move(stage);
    e.underlying_ = std::move(underlying);
    return e;
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    StyleTTS2Error e(Kind::invalidTensorShape,
                     "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
    e.detail_ = std::move(stage);
    e.underlying_ = std::move(expected);
    e.got_ = std::move(got);
    return e;
}

StyleTTS2Error StyleTTS2Error::notInitialized() {
    return StyleTTS2Error(Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

}  // namespace brookvoice
