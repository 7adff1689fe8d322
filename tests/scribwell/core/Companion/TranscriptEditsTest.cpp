// Whole-word replacement in a real session folder.
#include "scribwell/core/Companion/TranscriptEdits.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "tests/scribwell/core/Companion/MeetingRoot.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using scribwell::Transcript;
using scribwell::TranscriptEdits;

namespace {

// make() writes the folder "m" and points dir at it, and texts() reads the transcript back from
// there. A test that skips make() has to set dir itself, and texts() needs a transcript that can
// be read, since it uses the result unchecked.
struct EditsTest : ::testing::Test {
    llmtest::TestHome home;
    testsupport::TempDir root;
    fs::path dir;
    void make(std::vector<std::string> texts) {
        Transcript t;
        t.engine = "whisper";
        t.model = "small";
        t.created_at = "2026-01-01T10:00:00Z";
        int64_t at = 0;
        // Items in braces are evaluated from left to right, so a segment starts at the old value
        // and ends 1000 later: 0 to 1000, then 1000 to 2000.
        for (auto& text : texts) t.segments.push_back({"them", at, at += 1000, text});
        dir = companiontest::Meeting{.name = "m", .transcript = t}.write(root.path());
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        const auto transcript = Transcript::read(dir);
        for (const auto& s : transcript->segments) out.push_back(s.text);
        return out;
    }
};

TEST_F(EditsTest, ReplacesWholeWordsIgnoringCase) {
    // Letters and digits next to a match make it part of a longer word, while hyphen, underscore
    // and apostrophe end a word, hence four matches in the second row. The searched word is
    // trimmed, but spaces inside it must match exactly. Signs with a meaning in patterns, in the
    // word or in the replacement, are plain text.
    const struct {
        std::string text, word, replacement, expected;
        size_t count;
    } cases[] = {
        {"Cat, cats, concat and cat.", "cat", "dog", "dog, cats, concat and dog.", 2},
        {"cat-cat_cat'cat", " cat ", "x", "x-x_x'x", 4},
        {"c++ and c+ and c", "c++", "C#", "C# and c+ and c", 1},
        {"a.b and axb", "a.b", "ab", "ab and axb", 1},
        {"price is high", "price", "$1 \\0", "$1 \\0 is high", 1},
        {"кот котик Кот", "кот", "пёс", "пёс котик пёс", 2},
        {"2cat cat2 cat", "cat", "dog", "2cat cat2 dog", 1},
        {"new  york new york", "new york", "NY", "new  york NY", 1},
    };
    for (const auto& c : cases) {
        // Every row writes to the same folder, so files that an earlier replacement left beside
        // the transcript are still there.
        make({c.text});
        EXPECT_EQ(TranscriptEdits::replace(c.word, c.replacement, dir), c.count) << c.text;
        EXPECT_EQ(texts(), std::vector<std::string>{c.expected}) << c.text;
    }
}

TEST_F(EditsTest, KeepsTheFirstTranscriptAndEveryReplacedVersion) {
    make({"Anna said hi", "anna left", "nothing"});
    const std::string before = testsupport::readText(dir / "transcript.json");
    EXPECT_EQ(TranscriptEdits::replace("   ", "x", dir), 0u);
    EXPECT_EQ(TranscriptEdits::replace("zebra", "x", dir), 0u);
    // A blank word and a word that isn't found must leave no trace, not even the copy of the first
    // transcript.
    EXPECT_FALSE(fs::exists(dir / "transcript.original.json"));

    // The count is of replaced words over all segments, and the replacement goes in as written,
    // whatever the case of the word it replaces.
    EXPECT_EQ(TranscriptEdits::replace("anna", "Hanna", dir), 2u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Hanna said hi", "Hanna left", "nothing"}));
    EXPECT_EQ(testsupport::readText(dir / "transcript.original.json"), before);
    EXPECT_NE(testsupport::readText(dir / "transcript.md").find("Hanna said hi"), std::string::npos);

    EXPECT_EQ(TranscriptEdits::replace("hi", "hello", dir), 1u);
    // The second replacement mustn't overwrite this copy, or the text from before the first edit
    // would be lost from it.
    EXPECT_EQ(testsupport::readText(dir / "transcript.original.json"), before);
    // Both earlier texts can be brought back from the versions.
    std::multiset<std::string> archived;
    // The multiset makes a text that was archived twice fail the comparison. The current version,
    // "Hanna said hello", is left out.
    for (const auto& version : scribwell::TranscriptVersions::read(dir))
        if (!version.isCurrent) archived.insert(Transcript::read(version.dir)->segments[0].text);
    EXPECT_EQ(archived, (std::multiset<std::string>{"Anna said hi", "Hanna said hi"}));
    EXPECT_FALSE(fs::exists(dir / scribwell::SessionClaim::fileName));
}

TEST_F(EditsTest, NoTranscriptNoChange) {
    dir = companiontest::Meeting{.name = "empty"}.write(root.path());
    EXPECT_EQ(TranscriptEdits::replace("x", "y", dir), 0u);
    // A transcript that can't be parsed counts as none, and its bytes stay as they are for whoever
    // repairs it.
    root.write("empty/transcript.json", "{broken");
    EXPECT_EQ(TranscriptEdits::replace("x", "y", dir), 0u);
    EXPECT_EQ(testsupport::readText(dir / "transcript.json"), "{broken");
}

TEST_F(EditsTest, WaitsForNobodyWhileAnotherProcessHoldsTheFolder) {
    make({"cat"});
    // The child sends a byte through this pipe after acquire has returned, so the parent can't try
    // its replacement before the folder is claimed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        scribwell::SessionClaim::acquire(dir, scribwell::SessionClaim::Stage::transcribe);
        ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // A claim held by a living process makes the call throw instead of waiting, and the transcript
    // stays unchanged.
    EXPECT_THROW(TranscriptEdits::replace("cat", "dog", dir), scribwell::SessionClaim::Busy);
    EXPECT_EQ(texts(), std::vector<std::string>{"cat"});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Its process gone, the claim is taken over.
    EXPECT_EQ(TranscriptEdits::replace("cat", "dog", dir), 1u);
}

}  // namespace
