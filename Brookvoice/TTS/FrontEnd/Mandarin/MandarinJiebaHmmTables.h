#pragma once
// The parameters of the Mandarin word-segmentation model: four states (begin,
// middle, end of a word, single-character word) with start, transition and
// per-character emission log probabilities. Files, little-endian float32:
//
//   "jieba_hmm_start.bin"  16 bytes: start[0..3]
//   "jieba_hmm_trans.bin"  64 bytes: trans[from][to], row by row
//   "jieba_hmm_emit.bin"   records of 20 bytes: u32 code point, 4 floats
//
// A file of the wrong size or with a bad record is refused whole.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brookvoice {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

class MandarinJiebaHmmTables {
public:
    using Scores = std::array<double, 4>;
    // Emission log probability of every state for a character not in `emit`.
    static constexpr double unknownCharLogProb = -3.14e38;

    class LoadError : public std::exception {
    public:
        enum class Kind { truncated, wrongSize };
        // "Jieba HMM table <name> is truncated"
        static LoadError truncated(std::string name);
        // "Jieba HMM table <name> has size <actual> bytes, expected <expected>"
        static LoadError wrongSize(std::string name, std::int64_t expected, std::int64_t actual);

        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        LoadError(Kind kind, std::string name, std::string description)
            : kind_(kind), name_(std::move(name)), description_(std::move(description)) {}
        Kind kind_;
        std::string name_;
        std::string description_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
    };

    struct EncodedTables {
        std::string start;
        std::string trans;
        std::string emit;
    };

    // Emission keys are characters of one code point (UTF-8).
    MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans, std::unordered_map<std::string, Scores> emit);
    // Parses the three files' bytes; throws LoadError.
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);

    // Reads the three files from the folder (read failures pass through as
    // std::filesystem::filesystem_error) and parses them.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // The three files' bytes; emission records in ascending code-point order.
    EncodedTables encoded() const;

    const Scores& start() const { return start_; }
    const std::array<Scores, 4>& trans() const { return trans_; }
    const std::unordered_map<std::string, Scores>& emit() const { return emit_; }

private:
    Scores start_{};
    std::array<Scores, 4> trans_{};
    std::unordered_map<std::string, Scores> emit_;
};

}  // namespace brookvoice
