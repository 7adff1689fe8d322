/*
 * Parses the two reading files and builds the lookup tables. Both parsers walk their records with
 * a cursor, check that the fixed part fits, and let readReadings consume the variable tail and
 * report where the next record starts. Any failed check throws, so a partly read table is never
 * returned. The constructor then brings the phrase keys to composed form and measures the longest
 * one, whichever way the phrases were supplied.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinDict.h"

#include <algorithm>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/TtsFiles.h"

namespace brookvoice {

namespace {

// Reads n readings of (u8 length, UTF-8 text) starting at `position`.
std::vector<std::string> readReadings(std::string_view data, std::size_t& position, unsigned count,
                                      const std::string& name) {
    std::vector<std::string> readings;
    readings.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
        // The length byte must exist before it is read, and the payload it announces before it is
        // cut out. `position` moves on only once the reading is accepted.
        if (position >= data.size()) throw MandarinPinyinDict::LoadError::truncated(name + " pinyin");
        const std::size_t length = static_cast<unsigned char>(data[position]);
        if (position + 1 + length > data.size()) throw MandarinPinyinDict::LoadError::truncated(name + " pinyin payload");
        const std::string_view text = data.substr(position + 1, length);
        if (!text::isValidUtf8(text)) throw MandarinPinyinDict::LoadError::truncated(name + " pinyin utf8");
        readings.emplace_back(text);
        position += 1 + length;
    }
    return readings;
}

// Needs four bytes at `at`; parseSingles makes sure of them with its check for five.
std::uint32_t littleEndian32(std::string_view data, std::size_t at) {
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(k)]);
    return value;
}

}  // namespace

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles) : singles_(std::move(singles)) {
    phrases_.reserve(phrases.size());
    // `phrases` is the constructor's own copy, so its readings can be moved out. The length is
    // counted in characters, not bytes, and has to be taken before the key is moved into the map.
    for (auto& [phrase, readings] : phrases) {
        std::string key = text::composed(phrase);
        maxPhraseCharCount_ = std::max(maxPhraseCharCount_, static_cast<int>(text::clusters(key).size()));
        phrases_[std::move(key)] = std::move(readings);
    }
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    Singles singles = parseSingles(tts_files::readWholeFile(singlesURL));
    Phrases phrases = parsePhrases(tts_files::readWholeFile(phrasesURL));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view data) {
    Singles table;
    std::size_t cursor = 0;
    while (cursor < data.size()) {
        // Five bytes are the code point and the count, the least a record can hold. The
        // subtraction cannot wrap, because the loop runs only while the cursor is below the size.
        if (data.size() - cursor < 5) throw LoadError::truncated("singles");
        const std::uint32_t scalar = littleEndian32(data, cursor);
        const unsigned count = static_cast<unsigned char>(data[cursor + 4]);
        std::size_t position = cursor + 5;
        // A repeated code point takes the readings of its last record.
        table[scalar] = readReadings(data, position, count, "singles");
        cursor = position;
    }
    return table;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view data) {
    Phrases table;
    std::size_t cursor = 0;
    while (cursor < data.size()) {
        if (data.size() - cursor < 3) throw LoadError::truncated("phrases");
        // Low byte first: 06 00 means 6 bytes, such as two Han characters of three bytes each. The
        // count is then at cursor + 8 and the readings start at cursor + 9.
        const std::size_t length =
            static_cast<unsigned char>(data[cursor]) | (static_cast<std::size_t>(static_cast<unsigned char>(data[cursor + 1])) << 8);
        // The 3 covers the two length bytes and the count byte after the phrase, so the later read
        // of the count stays in bounds.
        if (cursor + 3 + length > data.size()) throw LoadError::truncated("phrases payload");
        const std::string_view phrase = data.substr(cursor + 2, length);
        if (!text::isValidUtf8(phrase)) throw LoadError::truncated("phrases utf8");
        const unsigned count = static_cast<unsigned char>(data[cursor + 2 + length]);
        std::size_t position = cursor + 3 + length;
        // Canonically equivalent spellings meet in one key here, and the later record wins.
        table[text::composed(phrase)] = readReadings(data, position, count, "phrases");
        cursor = position;
    }
    return table;
}

}  // namespace brookvoice
