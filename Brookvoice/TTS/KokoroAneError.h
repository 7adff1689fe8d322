/*
 * Carries a failure as a kind, a ready message and a few payload fields. Errors are made through
 * the static factories, as the constructor is private, so a kind comes with the payload meant for
 * it. Code that handles one should look at kind() first and then read the fields that kind fills,
 * because the other accessors return defaults rather than fail.
 */
#pragma once
// The Kokoro engine's error, also thrown by the Mandarin front end.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace brookvoice {

class KokoroAneError : public std::exception {
public:
    // A new kind needs a factory too, since outside code cannot reach the constructor.
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(std::string name);
    static KokoroAneError downloadFailed(std::string detail);
    static KokoroAneError vocabMissing(std::filesystem::path location);
    static KokoroAneError vocabParseFailed(std::filesystem::path location, std::string detail);
    static KokoroAneError voicePackMissing(std::filesystem::path location);
    static KokoroAneError invalidVoicePack(std::string detail);
    static KokoroAneError phonemeSequenceTooLong(std::int64_t count);
    static KokoroAneError inputProcessingFailed(std::string detail);
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // `stage` comes back from detail(), and `underlying` is the exception that stopped the stage.
    static KokoroAneError predictionFailed(std::string stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    static KokoroAneError audioConversionFailed(std::string detail);

    Kind kind() const { return kind_; }
    // The text payload: the model name, the detail, or the stage.
    const std::string& detail() const { return detail_; }
    // The file of vocabMissing, vocabParseFailed and voicePackMissing.
    const std::filesystem::path& location() const { return location_; }
    // The count of phonemeSequenceTooLong, or `have` of acousticFramesExceedCap.
    std::int64_t count() const { return count_; }
    // Set by acousticFramesExceedCap and 0 for the other kinds.
    std::int64_t cap() const { return cap_; }
    // Filled, like got(), by unexpectedOutputShape alone.
    const std::string& expected() const { return expected_; }
    const std::string& got() const { return got_; }
    // Null except for predictionFailed, so test it before std::rethrow_exception, which must not
    // be given a null pointer.
    std::exception_ptr underlying() const { return underlying_; }

    const std::string& errorDescription() const { return description_; }
    // The pointer leads into description_ and is valid no longer than this error object.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    KokoroAneError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string description_;
    std::string detail_;
    std::filesystem::path location_;
    std::int64_t count_ = 0;
    std::int64_t cap_ = 0;
    std::string expected_;
    std::string got_;
    std::exception_ptr underlying_;
};

}  // namespace brookvoice
