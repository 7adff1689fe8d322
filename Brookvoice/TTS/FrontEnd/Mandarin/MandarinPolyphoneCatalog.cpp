/*
 * Reads the list of polyphonic characters and numbers their readings. Parsing takes two passes:
 * the first gathers labels per character and the set of distinct labels, the second replaces label
 * strings by indices, which are not known until the last line has been read. Characters are stored
 * in composed form, and lookups compose their argument to match.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPolyphoneCatalog.h"

#include <algorithm>
#include <set>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/TtsFiles.h"

namespace brookvoice {

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::unordered_map<std::string, std::vector<std::string>> readings;
    // An ordered set removes repeats and sorts by code point at once; its order becomes the class
    // numbering.
    std::set<std::u32string> distinct;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a further line break the search gives npos, which min turns into the end of the
        // text. A CR LF pair yields an empty line between its two characters, which is skipped.
        const std::size_t stop = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view rawLine = text.substr(start, stop - start);
        start = stop + 1;
        if (rawLine.empty()) continue;
        const std::string line = text::trimBlanks(rawLine);
        if (line.empty() || line[0] == '#') continue;
        // The split is at the first blank, so any later blanks inside the line stay part of the
        // label.
        const std::size_t separator = line.find_first_of(" \t");
        if (separator == std::string::npos)
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        const std::string first = line.substr(0, separator);
        const auto firstCharacters = text::clusters(first);
        if (firstCharacters.size() != 1)
            throw LoadError::malformed("expected single hanzi in column 1, got '" + first + "'");
        const std::string label = text::trimBlanks(std::string_view(line).substr(separator + 1));
        if (label.empty()) throw LoadError::malformed("empty bopomofo for '" + first + "'");
        const std::string character = text::composed(first);
        // Tested before the label is added, since adding it creates the entry; a character on
        // several lines is thus listed once.
        if (!readings.count(character)) chars_.push_back(character);
        readings[character].push_back(label);
        distinct.insert(text::codePoints(label));
    }
    // Sorted by code points compared left to right.
    std::unordered_map<std::string, int> labelIndex;
    // A label's index is its rank in the sorted set. A new reading in the file shifts the index of
    // those sorting after it, so the file must stay in step with the model whose classes it
    // numbers.
    for (const std::u32string& points : distinct) {
        labelIndex[text::utf8(points)] = static_cast<int>(labels_.size());
        labels_.push_back(text::utf8(points));
    }
    for (std::size_t i = 0; i < chars_.size(); ++i) {
        charIndex_[chars_[i]] = static_cast<int>(i);
        std::vector<int>& candidates = candidatesByChar_[chars_[i]];
        for (const std::string& label : readings[chars_[i]]) {
            const int index = labelIndex.at(label);
            // Repeated lines for a character give one candidate, at the place of the first.
            if (std::find(candidates.begin(), candidates.end(), index) == candidates.end()) candidates.push_back(index);
        }
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    const std::string text = tts_files::readWholeFile(fileURL);
    // Checked before parsing, so bad encoding is reported as a filesystem_error carrying the path
    // and not as a LoadError.
    if (!text::isValidUtf8(text))
        throw std::filesystem::filesystem_error("not UTF-8 text", fileURL, std::make_error_code(std::errc::illegal_byte_sequence));
    return MandarinPolyphoneCatalog(text);
}

std::optional<std::vector<int>> MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    const auto found = candidatesByChar_.find(text::composed(character));
    if (found == candidatesByChar_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int label) const {
    // The sign is tested before the cast to size_t, which would turn a negative label into a huge
    // index.
    if (label < 0 || label >= static_cast<int>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int label) const {
    auto text = bopomofo(label);
    if (!text) return std::nullopt;
    return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
    if (label.empty()) return {};
    const auto characters = text::clusters(label);
    const std::string_view last = characters.back();
    // Cuts by the byte length of the last character, as the tone marks take two bytes in UTF-8:
    // ㄏㄠˇ gives ㄏㄠ3. A label without one of the four marks is kept whole, so ㄇㄚ gives ㄇㄚ1.
    const std::string_view rest = label.substr(0, label.size() - last.size());
    if (last == "\u02CA") return std::string(rest) + "2";
    if (last == "\u02C7") return std::string(rest) + "3";
    if (last == "\u02CB") return std::string(rest) + "4";
    if (last == "\u02D9") return std::string(rest) + "5";
    return std::string(label) + "1";
}

}  // namespace brookvoice
