/*
 * Converts the segmentation model between three binary blobs and score arrays. Loading reads the
 * files into strings and hands views of them to the parsing constructor, which checks a blob's
 * size before reading from it and copies the numbers out, so the tables keep no reference to the
 * file bytes. Encoding writes the same layout back through the matching helpers, so reader and
 * writer must change together. A parse failure throws out of the constructor, and the caller gets
 * no half-filled tables.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmmTables.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/TtsFiles.h"

namespace brookvoice {

namespace {

// Builds the value from the highest byte down: bytes 01 02 00 00 give 0x0201 = 513. The cast to
// unsigned char keeps bytes of 0x80 and up from being sign-extended over the higher bits. The
// caller must have checked that four bytes exist at `at`.
std::uint32_t readU32(std::string_view data, std::size_t at) {
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(k)]);
    return value;
}

double readFloat(std::string_view data, std::size_t at) { return std::bit_cast<float>(readU32(data, at)); }

void writeU32(std::string& out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// Scores are held as double but stored as float, so a value that came from a file goes back
// unchanged, while one given directly to the constructor may be rounded.
void writeFloat(std::string& out, double value) { writeU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value))); }

}  // namespace

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string name) {
    std::string description = "Jieba HMM table " + name + " is truncated";
    return LoadError(Kind::truncated, std::move(name), std::move(description));
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string name, std::int64_t expected,
                                                                               std::int64_t actual) {
    // The description is put together before `name` is moved from; in the other order the text
    // could lose the name.
    std::string description = "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                              std::to_string(expected);
    LoadError error(Kind::wrongSize, std::move(name), std::move(description));
    error.expected_ = expected;
    error.actual_ = actual;
    return error;
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans,
                                               std::unordered_map<std::string, Scores> emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    if (startData.size() != 16) throw LoadError::wrongSize("start", 16, static_cast<std::int64_t>(startData.size()));
    for (std::size_t s = 0; s < 4; ++s) start_[s] = readFloat(startData, 4 * s);
    if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, static_cast<std::int64_t>(transData.size()));
    // The row is the state being left and the column the state being entered: trans_[2][1] is read
    // at byte (4 * 2 + 1) * 4 = 36.
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = readFloat(transData, (4 * from + to) * 4);
    if (emitData.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
    emit_.reserve(emitData.size() / 20);
    for (std::size_t at = 0; at < emitData.size(); at += 20) {
        const std::uint32_t scalar = readU32(emitData, at);
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they cannot become a
        // key.
        if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", scalar);
            throw LoadError::truncated(std::string("emit codepoint U+") + hex);
        }
        Scores scores;
        for (std::size_t s = 0; s < 4; ++s) scores[s] = readFloat(emitData, at + 4 + 4 * s);
        // A code point that occurs twice keeps the scores of its last record.
        emit_[text::utf8(std::u32string(1, static_cast<char32_t>(scalar)))] = scores;
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const std::string start = tts_files::readWholeFile(directory / "jieba_hmm_start.bin");
    const std::string trans = tts_files::readWholeFile(directory / "jieba_hmm_trans.bin");
    const std::string emit = tts_files::readWholeFile(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(std::string_view(start), std::string_view(trans), std::string_view(emit));
}

MandarinJiebaHmmTables::EncodedTables MandarinJiebaHmmTables::encoded() const {
    EncodedTables out;
    for (double value : start_) writeFloat(out.start, value);
    for (const Scores& row : trans_)
        for (double value : row) writeFloat(out.trans, value);
    // Holds pointers into emit_ instead of copies, which stay valid because the map is not changed
    // here. The map has no defined order, so the sort below is what makes the bytes repeatable.
    std::vector<std::pair<std::uint32_t, const Scores*>> records;
    for (const auto& [character, scores] : emit_) records.emplace_back(static_cast<std::uint32_t>(text::firstCodePoint(character)), &scores);
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [scalar, scores] : records) {
        writeU32(out.emit, scalar);
        for (double value : *scores) writeFloat(out.emit, value);
    }
    return out;
}

}  // namespace brookvoice
