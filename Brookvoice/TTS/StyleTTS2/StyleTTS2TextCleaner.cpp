/*
 * Joins the pad, punctuation, letters and IPA letters into one list in which a symbol's position
 * is its id, then looks phoneme characters up in a map made from that list. The tables are built
 * on first use and never change afterwards. Adding or moving a character shifts the ids behind it,
 * which would no longer match a model trained on the old ones.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2TextCleaner.h"

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

// The final space is a symbol too, with id 16.
const std::string& StyleTTS2TextCleaner::punctuation() {
    static const std::string value = ";:,.!?\u00a1\u00bf\u2014\u2026\"\u00ab\u00bb\u201c\u201d ";
    return value;
}

const std::string& StyleTTS2TextCleaner::letters() {
    static const std::string value = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return value;
}

const std::string& StyleTTS2TextCleaner::ipaLetters() {
    static const std::string value = [] {
        // These 109 code points make 108 symbols: U+0329 is a combining mark and joins the
        // apostrophe before it, so that pair and the later lone apostrophe are two different
        // entries.
        const std::u32string points = {
            0x0251, 0x0250, 0x0252, 0x00E6, 0x0253, 0x0299, 0x03B2, 0x0254, 0x0255, 0x00E7, 0x0257, 0x0256,
            0x00F0, 0x02A4, 0x0259, 0x0258, 0x025A, 0x025B, 0x025C, 0x025D, 0x025E, 0x025F, 0x0284, 0x0261,
            0x0260, 0x0262, 0x029B, 0x0266, 0x0267, 0x0127, 0x0265, 0x029C, 0x0268, 0x026A, 0x029D, 0x026D,
            0x026C, 0x026B, 0x026E, 0x029F, 0x0271, 0x026F, 0x0270, 0x014B, 0x0273, 0x0272, 0x0274, 0x00F8,
            0x0275, 0x0278, 0x03B8, 0x0153, 0x0276, 0x0298, 0x0279, 0x027A, 0x027E, 0x027B, 0x0280, 0x0281,
            0x027D, 0x0282, 0x0283, 0x0288, 0x02A7, 0x0289, 0x028A, 0x028B, 0x2C71, 0x028C, 0x0263, 0x0264,
            0x028D, 0x03C7, 0x028E, 0x028F, 0x0291, 0x0290, 0x0292, 0x0294, 0x02A1, 0x0295, 0x02A2, 0x01C0,
            0x01C1, 0x01C2, 0x01C3, 0x02C8, 0x02CC, 0x02D0, 0x02D1, 0x02BC, 0x02B4, 0x02B0, 0x02B1, 0x02B2,
            0x02B7, 0x02E0, 0x02E4, 0x02DE, 0x2193, 0x2191, 0x2192, 0x2197, 0x2198, 0x0027, 0x0329, 0x0027,
            0x1D7B};
        return text::utf8(points);
    }();
    return value;
}

const std::vector<std::string>& StyleTTS2TextCleaner::symbols() {
    static const std::vector<std::string> value = [] {
        // The pad comes first and so gets id 0. Punctuation follows as 1 to 16, "A" is 17 and "a"
        // is 43.
        std::vector<std::string> out{padSymbol};
        for (const std::string* part : {&punctuation(), &letters(), &ipaLetters()})
            for (auto& c : text::characters(*part)) out.push_back(c);
        return out;
    }();
    return value;
}

const std::unordered_map<std::string, std::int32_t>& StyleTTS2TextCleaner::dictionary() {
    static const std::unordered_map<std::string, std::int32_t> value = [] {
        std::unordered_map<std::string, std::int32_t> out;
        const auto& all = symbols();
        // If a symbol were listed twice, the later id would win.
        for (std::size_t i = 0; i < all.size(); ++i) out[all[i]] = std::int32_t(i);
        return out;
    }();
    return value;
}

std::vector<std::int32_t> StyleTTS2TextCleaner::encode(std::string_view phonemes, bool prependPad) {
    std::vector<std::int32_t> ids;
    // 0 is the pad's id, as the pad opens the symbol list.
    if (prependPad) ids.push_back(0);
    const auto& table = dictionary();
    for (const std::string& c : text::characters(phonemes)) {
        // A skipped character leaves no gap: "a~b" with the pad gives 0, 43, 44.
        auto it = table.find(c);
        if (it != table.end()) ids.push_back(it->second);
    }
    return ids;
}

}  // namespace brookvoice
