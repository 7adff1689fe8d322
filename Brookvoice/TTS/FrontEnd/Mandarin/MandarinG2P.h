#pragma once
// Mandarin text to the Kokoro Mandarin voice's phoneme string: bopomofo-style
// symbols each followed by a tone digit, with punctuation and text it cannot
// read passed through. Numbers become Chinese numerals, punctuation is
// normalised, the text is cut by the custom lexicon, the phrase table and
// word segmentation, polyphones are corrected by the polyphone model when it
// is present, and each stretch of syllables between punctuation marks gets
// erhua merging and tone sandhi before it is encoded.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinCustomLexicon.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmm.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinDict.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinNormalizer.h"

namespace brookvoice {

class MandarinG2pwModel;

class MandarinG2P {
public:
    struct Segment {
        enum class Kind { pinyin, syllables, punctuation, literal, bopomofoOverride };
        Kind kind = Kind::literal;
        std::vector<std::string> pinyin;  // pinyin: one reading per syllable
        int hanziCount = 0;               // pinyin: characters of input covered
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;  // syllables
        std::string text;  // punctuation, literal, bopomofoOverride
    };

    struct PolyphoneTarget {
        std::size_t segmentIdx = 0;  // the one-character pinyin segment of the character
        std::int64_t charPos = 0;    // the character's position in the normalised input
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> polyphoneTargets;
    };

    // Segmentation and the polyphone model are optional: without the first
    // every uncovered character is its own word, without the second the
    // dictionary's first reading is used.
    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

    // Throws KokoroAneError::inputProcessingFailed when nothing is left after
    // normalisation ("(empty input)") or nothing could be produced. Failures
    // of the polyphone model are logged and the dictionary readings kept.
    std::string phonemize(std::string_view text) const;

    // Whether the text holds a Han character (CJK ideographs, their
    // extensions and compatibility forms, and 〇).
    static bool looksLikeHanzi(std::string_view text);
    // Full-width punctuation to ASCII, corner brackets to curly quotes, white
    // space runs to one space, trimmed.
    static std::string normalizeText(std::string_view text);
    // Cuts the characters into segments and finds the polyphones to resolve.
    SegmentResult segment(const std::vector<std::string>& chars) const;

    const MandarinPinyinDict& dict() const { return dict_; }

private:
    MandarinPinyinDict dict_;
    std::optional<MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    MandarinCustomLexicon customLexicon_;
};

}  // namespace brookvoice
