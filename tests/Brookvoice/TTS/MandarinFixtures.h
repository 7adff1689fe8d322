#pragma once
// Small hand-made Mandarin tables for tests, written in their file formats.
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmmTables.h"

namespace mandarintest {

// One record of "pinyin_single.bin" / "pinyin_phrases.bin".
std::string singleRecord(std::uint32_t codePoint, const std::vector<std::string>& readings);
std::string phraseRecord(std::string_view phrase, const std::vector<std::string>& syllables);

// A segmentation model over 你 (opens words), 好 (closes them) and 我 (a word
// of its own): 我你好 is cut into 我 | 你好.
brookvoice::MandarinJiebaHmmTables smallHmmTables();

}  // namespace mandarintest
