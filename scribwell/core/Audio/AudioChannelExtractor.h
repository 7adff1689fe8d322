#pragma once
// Copies one channel of a multichannel file into its own mono AAC file and
// checks afterwards that the copy is complete.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace scribwell {

class AudioChannelExtractor {
public:
    class ExtractionError : public std::runtime_error {
    public:
        enum class Kind { unreadable, missingChannel, tooShort, unsupportedFormat };
        static ExtractionError unreadable(const std::filesystem::path& source) {
            return ExtractionError(Kind::unreadable, "can't read " + source.filename().string());
        }
        static ExtractionError missingChannel(int64_t index) {
            return ExtractionError(Kind::missingChannel, "audio has no channel " + std::to_string(index));
        }
        static ExtractionError tooShort(int64_t source, int64_t extracted) {
            return ExtractionError(Kind::tooShort,
                                   "extracted " + std::to_string(extracted) + " of " + std::to_string(source) + " frames");
        }
        static ExtractionError unsupportedFormat() {
            return ExtractionError(Kind::unsupportedFormat, "audio can't be read as non-interleaved float samples");
        }
        Kind kind() const { return kind_; }

    private:
        ExtractionError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
        Kind kind_;
    };

    // Every precondition is checked before `to` is touched; `to` is replaced.
    // Throws ExtractionError or the reader's or writer's platform::MediaError.
    static void extract(int64_t channel, const std::filesystem::path& from, const std::filesystem::path& to);
};

}  // namespace scribwell
