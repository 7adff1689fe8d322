/*
 * Checks the tidying of recognised text and the shaping of recordings before recognition. The text
 * cases compare whole strings, including the trailing blank. The sample cases work on 16000
 * samples a second, mostly comparing lengths, since a wrong cut shows up as a wrong count.
 */
#include <gtest/gtest.h>

#include "scribwell/core/Dictation/DictationSamples.h"
#include "scribwell/core/Dictation/DictationText.h"

using namespace scribwell;

namespace {

// The blank after ".", "!", "?" or "…" lets the next dictation follow on directly; a colon gets
// none, and blank input gives an empty string.
TEST(DictationText, CollapsesWhitespaceAndSpacesAfterASentence) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  one\n\ntwo  ", "one two"},
        {"done.", "done. "},
        {"wow!", "wow! "},
        {"Как дела?", "Как дела? "},
        {"и так…", "и так… "},
        {"note:", "note:"},
        {"", ""},
        {" \t\n ", ""},
        {"a\u00a0\u2003b", "a b"},
        // A model's control characters and escape sequences are no words.
        {"yes\x1b[201~\x0f please\r\x1b]0;t\x07now\xc2\x85ok\x7f.", "yes please now ok. "},
    };
    for (const auto& c : cases) EXPECT_EQ(DictationText::cleaned(c.in), c.out) << c.in;
}

TEST(DictationSamples, PadsShortRecordings) {
    // 1.2 s is 19200 samples, so 11200 zeros follow the 8000 recorded ones.
    auto padded = DictationSamples::padded(std::vector<float>(8000, 0.5f), 1.2);
    ASSERT_EQ(padded.size(), 19200u);
    EXPECT_EQ(padded[7999], 0.5f);
    EXPECT_EQ(padded[8000], 0.0f);
    EXPECT_EQ(padded.back(), 0.0f);
    EXPECT_EQ(DictationSamples::padded(std::vector<float>(32000, 1), 1.2).size(), 32000u);
}

std::vector<size_t> sizes(const std::vector<std::vector<float>>& chunks) {
    std::vector<size_t> out;
    for (const auto& c : chunks) out.push_back(c.size());
    return out;
}

// Equal frames go to the latest: in silence the last 1600-sample frame before 320000 starts at
// 318400, so the cut is at 319200. Two such cuts leave 81600 of 720000.
TEST(DictationSamples, CutsAtTheQuietestFrameBeforeTheLimit) {
    EXPECT_TRUE(DictationSamples::chunks({}, 20, 5).empty());
    EXPECT_EQ(sizes(DictationSamples::chunks(std::vector<float>(320000), 20, 5)), (std::vector<size_t>{320000}));
    EXPECT_EQ(sizes(DictationSamples::chunks(std::vector<float>(320001), 20, 5)).size(), 2u);
    // Silence is cut in the middle of the last frame of each window.
    EXPECT_EQ(sizes(DictationSamples::chunks(std::vector<float>(720000), 20, 5)),
              (std::vector<size_t>{319200, 319200, 81600}));
    // Loud everywhere but one frame starting 4 s before the limit.
    std::vector<float> loud(400000, 0.9f);
    // Sample 256000 lies inside the last 5 s before the 20 s limit, where a cut is looked for.
    const size_t quiet = 16 * 16000;
    for (size_t i = quiet; i < quiet + 1600; ++i) loud[i] = 0.01f;
    auto chunks = DictationSamples::chunks(loud, 20, 5);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), quiet + 800);
    EXPECT_EQ(chunks[0].size() + chunks[1].size(), loud.size());
}

}  // namespace
