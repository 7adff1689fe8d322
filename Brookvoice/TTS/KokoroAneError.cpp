/*
 * Builds errors in two steps: the private constructor takes the kind and the finished message,
 * then the factory stores its arguments in the fields that suit the kind. The message has to be
 * formed first, since it reads arguments that std::move empties afterwards. Fields a factory does
 * not set keep their defaults, which are empty text, an empty path, zero or a null pointer.
 */
#include "Brookvoice/TTS/KokoroAneError.h"

#include "platform/dispatch/ErrorText.h"

namespace brookvoice {

KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
    // The message quotes the name, while detail() gives the bare name for callers that need it
    // without the sentence.
    KokoroAneError e(Kind::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first.");
    e.detail_ = std::move(name);
    return e;
}

KokoroAneError KokoroAneError::downloadFailed(std::string detail) {
    KokoroAneError e(Kind::downloadFailed, "KokoroAne download failed: " + detail);
    e.detail_ = std::move(detail);
    return e;
}

KokoroAneError KokoroAneError::vocabMissing(std::filesystem::path location) {
    KokoroAneError e(Kind::vocabMissing, "KokoroAne vocab.json not found at " + location.string() + ".");
    // Only the path is stored here; detail() stays empty, unlike for vocabParseFailed, which fills
    // both.
    e.location_ = std::move(location);
    return e;
}

KokoroAneError KokoroAneError::vocabParseFailed(std::filesystem::path location, std::string detail) {
    KokoroAneError e(Kind::vocabParseFailed,
                     "KokoroAne vocab.json at " + location.string() + " is malformed: " + detail);
    e.location_ = std::move(location);
    e.detail_ = std::move(detail);
    return e;
}

KokoroAneError KokoroAneError::voicePackMissing(std::filesystem::path location) {
    KokoroAneError e(Kind::voicePackMissing, "KokoroAne voice pack not found at " + location.string() + ".");
    e.location_ = std::move(location);
    return e;
}

KokoroAneError KokoroAneError::invalidVoicePack(std::string detail) {
    KokoroAneError e(Kind::invalidVoicePack, "KokoroAne voice pack is invalid: " + detail);
    e.detail_ = std::move(detail);
    return e;
}

KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t count) {
    // The 510 is fixed text, while KokoroAneVocab::encode compares with
    // KokoroAneConstants::maxPhonemeLength, so a new limit has to be entered in both places.
    KokoroAneError e(Kind::phonemeSequenceTooLong,
                     "KokoroAne phoneme sequence has " + std::to_string(count) + " characters (max 510).");
    e.count_ = count;
    return e;
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string detail) {
    KokoroAneError e(Kind::inputProcessingFailed, "KokoroAne input processing failed: " + detail);
    e.detail_ = std::move(detail);
    return e;
}

KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    KokoroAneError e(Kind::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                                        " frames > MAX_FRAMES=" + std::to_string(cap) +
                                                        ". Chunk the input.");
    // The measured number shares count_ with phonemeSequenceTooLong, so kind() decides how count()
    // is to be read. With have 2100 and cap 2000, count() is 2100 and cap() is 2000.
    e.count_ = have;
    e.cap_ = cap;
    return e;
}

KokoroAneError KokoroAneError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    // The text of the inner exception becomes part of the message now, so what() never has to
    // rethrow it. The pointer is kept as well, for callers that want the original type.
    KokoroAneError e(Kind::predictionFailed, "KokoroAne stage '" + stage + "' failed: " + platform::errorText(underlying));
    e.detail_ = std::move(stage);
    e.underlying_ = std::move(underlying);
    return e;
}

KokoroAneError KokoroAneError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
    KokoroAneError e(Kind::unexpectedOutputShape, "KokoroAne stage '" + stage + "' returned unexpected shape (expected " +
                                                      expected + ", got " + got + ").");
    // detail() holds the stage name; the two shapes are reached through expected() and got().
    e.detail_ = std::move(stage);
    e.expected_ = std::move(expected);
    e.got_ = std::move(got);
    return e;
}

KokoroAneError KokoroAneError::audioConversionFailed(std::string detail) {
    KokoroAneError e(Kind::audioConversionFailed, "KokoroAne audio conversion failed: " + detail);
    e.detail_ = std::move(detail);
    return e;
}

}  // namespace brookvoice
