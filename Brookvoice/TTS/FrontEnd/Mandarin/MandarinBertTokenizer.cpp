/*
 * Builds a token-to-id table from a vocabulary file and uses it to turn a list of characters into
 * padded model input. Loading splits the file into lines, takes each line's index as its id and
 * hands the table to the constructor, which looks up the four special tokens. Table keys and
 * looked-up characters both go through text::composed, so different encodings of one character
 * meet at the same key.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinBertTokenizer.h"

#include <algorithm>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/TtsFiles.h"

namespace brookvoice {

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab) {
    for (auto& [token, id] : vocab) vocab_[text::composed(token)] = id;
    const auto special = [&](const char* token) {
        const auto found = vocab_.find(token);
        if (found == vocab_.end()) throw LoadError::missingSpecialToken(token);
        return found->second;
    };
    clsId_ = special("[CLS]");
    sepId_ = special("[SEP]");
    padId_ = special("[PAD]");
    unkId_ = special("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    const std::string text = tts_files::readWholeFile(vocabURL);
    if (!text::isValidUtf8(text))
        throw std::filesystem::filesystem_error("not UTF-8 text", vocabURL, std::make_error_code(std::errc::illegal_byte_sequence));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t stop = text.find('\n', start);
        lines.push_back(std::string_view(text).substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    if (lines.empty()) throw LoadError::emptyVocab(vocabURL);
    std::unordered_map<std::string, std::int32_t> vocab;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the empty piece after a final line feed is skipped: "a\nb\n" splits into "a", "b"
        // and "". An empty line further up still uses up its index, so the ids after it stay
        // right.
        if (line.empty() && i + 1 == lines.size()) continue;
        vocab[text::composed(line)] = static_cast<std::int32_t>(i);
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars, int maxLength) const {
    // At least 2, for [CLS] and [SEP]; a smaller value would make the unsigned length - 2 below
    // wrap to a huge count.
    const std::size_t length = static_cast<std::size_t>(std::max(maxLength, 2));
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded out;
    out.inputIds.reserve(length);
    out.attentionMask.reserve(length);
    out.tokenPositionForChar.reserve(kept);
    out.inputIds.push_back(clsId_);
    for (std::size_t i = 0; i < kept; ++i) {
        // Recorded before the push, so it is the index the character is about to get. Characters
        // cut off by the limit have no entry here.
        out.tokenPositionForChar.push_back(static_cast<std::int64_t>(out.inputIds.size()));
        const auto found = vocab_.find(text::composed(chars[i]));
        out.inputIds.push_back(found != vocab_.end() ? found->second : unkId_);
    }
    out.inputIds.push_back(sepId_);
    // Must run before the padding loop, while inputIds holds only real tokens. With maxLength 5
    // and two characters the mask is 1 1 1 1, then one 0 for the single [PAD].
    out.attentionMask.assign(out.inputIds.size(), 1);
    while (out.inputIds.size() < length) {
        out.inputIds.push_back(padId_);
        out.attentionMask.push_back(0);
    }
    out.tokenTypeIds.assign(length, 0);
    return out;
}

}  // namespace brookvoice
