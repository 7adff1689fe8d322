// The English lexicon cache: loading, token filtering and its failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/FrontEnd/LexiconAssetCache.h"
#include "Brookvoice/TTS/TTSError.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using Tokens = std::vector<std::string>;

// Returns the text of the TTSError that the action throws, after checking its kind. If nothing is
// thrown, the failure is recorded and an empty text is returned.
std::string processingText(const std::function<void()>& action) {
    try {
        action();
    } catch (const TTSError& error) {
        EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
        return error.text();
    }
    ADD_FAILURE() << "no TTSError";
    return {};
}

// Collects the cache's log messages while it is in scope. The observer holds a pointer to this
// object, so the destructor has to clear it; a later log call would otherwise write into a
// destroyed vector.
struct LogLines {
    LogLines() {
        AppLogger::setSystemLogObserver([this](auto, std::string_view, std::string_view category, std::string_view message) {
            if (category == "LexiconAssetCache") lines.emplace_back(message);
        });
    }
    ~LogLines() { AppLogger::setSystemLogObserver({}); }
    std::vector<std::string> lines;
};

// Filtering removes tokens, never words: "kab" loses its k and "zzz" keeps an empty list. Unknown
// top-level members such as "extra" are ignored.
TEST(LexiconAssetCache, KeepsEveryWordWithOnlyTheAllowedTokens) {
    testsupport::TempDir dir;
    dir.write("us_lexicon_cache.json",
              R"({"lower": {"kab": ["k", "a", "b", "a"], "zzz": ["z", "q"]},
                  "caseSensitive": {"NASA": ["n", "a"]}, "extra": 1})");
    LexiconAssetCache cache;
    EXPECT_TRUE(cache.lexicons().word.empty());
    EXPECT_TRUE(cache.lexicons().caseSensitive.empty());
    LogLines log;
    cache.ensureLoaded(dir.path(), {"a", "b"});
    const auto tables = cache.lexicons();
    EXPECT_EQ(tables.word.at("kab"), (Tokens{"a", "b", "a"}));
    EXPECT_EQ(tables.word.at("zzz"), Tokens{});
    EXPECT_EQ(tables.caseSensitive.at("NASA"), Tokens{"a"});
    // The count of 2 covers the lower-case table only; "NASA" is not included.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Loaded lexicon cache: 2 entries"});

    // Loaded with a non-empty case-sensitive table: the file is not read again.
    std::filesystem::remove(dir / "us_lexicon_cache.json");
    // The new allowed set has no effect once the tables are loaded, so the tokens filtered for the
    // first call stay.
    cache.ensureLoaded(dir.path(), {"k"});
    EXPECT_EQ(cache.lexicons().word.at("kab"), (Tokens{"a", "b", "a"}));
}

TEST(LexiconAssetCache, EmptyCaseSensitiveTableRereadsTheFileEachTime) {
    testsupport::TempDir dir;
    dir.write("us_lexicon_cache.json", R"({"lower": {"a": ["a"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    LogLines log;
    cache.ensureLoaded(dir.path(), {"a"});
    // The second file replaces the tables and is not merged into them, so "b" appears and "a" is
    // gone.
    dir.write("us_lexicon_cache.json", R"({"lower": {"b": ["a"]}, "caseSensitive": {}})");
    cache.ensureLoaded(dir.path(), {"a"});
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(cache.lexicons().word.count("b"));
    EXPECT_FALSE(cache.lexicons().word.count("a"));
}

TEST(LexiconAssetCache, FailuresAndWhatTheyLeave) {
    testsupport::TempDir dir;
    LexiconAssetCache cache;
    EXPECT_EQ(processingText([&] { cache.ensureLoaded(dir.path(), {"a"}); }),
              "Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_TRUE(cache.lexicons().word.empty());

    // An entry in the case-sensitive table does not help: an empty lower-case table alone triggers
    // this failure.
    dir.write("us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {"A": ["a"]}})");
    EXPECT_EQ(processingText([&] { cache.ensureLoaded(dir.path(), {"a"}); }),
              "us_lexicon_cache.json had no entries within the allowed token set");

    // A good load, then bad files: a decode failure empties the tables, the
    // no-entries failure leaves them as they were.
    dir.write("us_lexicon_cache.json", R"({"lower": {"a": ["a"]}, "caseSensitive": {}})");
    // The case-sensitive table must be empty in this load, or the cache would count as loaded and
    // never read the bad files below.
    cache.ensureLoaded(dir.path(), {"a"});
    dir.write("us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {}})");
    EXPECT_THROW(cache.ensureLoaded(dir.path(), {"a"}), TTSError);
    EXPECT_EQ(cache.lexicons().word.size(), 1u);

    // 5000 nested arrays check that deep nesting ends in an ordinary load failure and not in an
    // exhausted stack.
    const std::string deep = R"({"lower": {"a": )" + std::string(5000, '[') + std::string(5000, ']') + "}}";
    // The others are a missing table, a token that is not a string, an array in place of a table,
    // text that is not JSON and a top-level array.
    for (const std::string& bad : {std::string(R"({"lower": {"a": ["a"]}})"),
                                   std::string(R"({"lower": {"a": ["a", 3]}, "caseSensitive": {}})"),
                                   std::string(R"({"lower": [], "caseSensitive": {}})"), std::string("not json"),
                                   std::string(R"(["lower"])"), deep}) {
        dir.write("us_lexicon_cache.json", bad);
        const std::string text = processingText([&] { cache.ensureLoaded(dir.path(), {"a"}); });
        // Only the prefix is compared, because the rest of the message depends on the kind of
        // failure.
        EXPECT_EQ(text.rfind("Failed to load lexicon cache: ", 0), 0u) << bad.substr(0, 40) << " gave " << text;
        EXPECT_TRUE(cache.lexicons().word.empty()) << bad.substr(0, 40);
    }
    // The next call tries again from scratch.
    dir.write("us_lexicon_cache.json", R"({"lower": {"x": ["a"]}, "caseSensitive": {"X": ["a"]}})");
    // With no allowed tokens the load still succeeds, since words are counted and not tokens; "x"
    // stays with an empty list.
    cache.ensureLoaded(dir.path(), {});
    EXPECT_EQ(cache.lexicons().word.at("x"), Tokens{});
}

}  // namespace
