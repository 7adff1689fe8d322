/*
 * Checks how dictated text is rewritten from a list of heard and written phrases, and how that
 * list is kept in a JSON file. The replacer tests pass their lists in directly and touch no file.
 * The dictionary tests share a fixture with a temporary folder, a dictionary inside it and a count
 * of change notifications, so a test can compare what is read back, what is on disk and how often
 * observers were told.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Dictation/DictationDictionary.h"
#include "scribwell/core/Dictation/DictationReplacer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

TEST(DictationReplacer, AppliesWholeWordPhrases) {
    const std::vector<DictationReplacement> openAI{{"open ai", "OpenAI"}};
    // The longer phrase wins whichever entry comes first: "open ai news" gives "OpenAI news" with
    // both orders of the list.
    const std::vector<DictationReplacement> both{{"open", "Open"}, {"open ai", "OpenAI"}};
    const std::vector<DictationReplacement> bothReversed{{"open ai", "OpenAI"}, {"open", "Open"}};
    // Matching treats ё and е as one letter and needs the whole word, so the inflected "ёлками"
    // stays as it is.
    const std::vector<DictationReplacement> yolka{{"ёлка", "пихта"}};
    // A capital is carried over to a lower-case written form only where a sentence starts:
    // "Готово! Джира" gives "Jira", but "Вот Джира" gives "jira".
    const std::vector<DictationReplacement> jira{{"джира", "jira"}};
    const std::vector<DictationReplacement> slack{{"слак", "Slack"}};
    // Replaced text is not searched again, so "alpha" stops at "beta".
    const std::vector<DictationReplacement> chain{{"alpha", "beta"}, {"beta", "gamma"}};
    // A blank written form leaves "word" in place, and blanks around a written form are trimmed.
    const std::vector<DictationReplacement> unusable{{"word", "   "}, {"?!", "x"}, {"pad", "  padded  "}};
    // Both keys fold to the same word, and the earlier entry wins.
    const std::vector<DictationReplacement> duplicates{{"same", "first"}, {"Same", "second"}};
    struct Case {
        const std::vector<DictationReplacement>* list;
        const char* in;
        const char* out;
    } cases[] = {
        {&openAI, "I use open ai daily", "I use OpenAI daily"},
        {&openAI, "open-ai", "OpenAI"},
        {&openAI, "open\nai", "OpenAI"},
        {&openAI, "open, ai", "open, ai"},
        {&openAI, "?! ...", "?! ..."},
        {&both, "open ai news", "OpenAI news"},
        {&bothReversed, "open ai news", "OpenAI news"},
        {&both, "open the door", "Open the door"},
        {&yolka, "Елка ЁЛКА елка ёлками", "Пихта пихта пихта ёлками"},
        {&jira, "Джира упала. Потом джира тоже", "Jira упала. Потом jira тоже"},
        {&jira, "Вот Джира", "Вот jira"},
        {&jira, "Готово! Джира", "Готово! Jira"},
        {&slack, "слак, пожалуйста.", "Slack, пожалуйста."},
        {&slack, "СЛАК", "Slack"},
        {&chain, "alpha", "beta"},
        {&unusable, "word pad", "word padded"},
        {&duplicates, "same", "first"},
        {&openAI, "e\u0301 open ai 🙂", "e\u0301 OpenAI 🙂"},
    };
    for (const auto& c : cases) EXPECT_EQ(DictationReplacer::apply(*c.list, c.in), c.out) << c.in;
    EXPECT_EQ(DictationReplacer::apply({}, "anything"), "anything");
}

TEST(DictationReplacer, FoldsCaseCompositionAndYo) {
    // The letter e and its combining accent become one é, and the dash and "!" separate words
    // without being kept.
    EXPECT_EQ(DictationReplacer::foldedWords("Ёж, CAFE\u0301 — 42x!"), (std::vector<std::string>{"еж", "café", "42x"}));
}

struct DictionaryFixture : ::testing::Test {
    testsupport::TempDir dir;
    DictationDictionary dictionary{dir / "dictation" / "dictionary.json"};
    int posts = 0;
    // Declared after posts, so the counter its callback increments is initialised first and
    // destroyed last.
    ObserverToken token{NotificationCenter::defaultCenter(),
                        NotificationCenter::defaultCenter().addObserver(DictationDictionary::changed, [this] { ++posts; })};
};

TEST_F(DictionaryFixture, AddCreatesAPrivateFileAndReplacesTheSameWords) {
    dictionary.add({"open-ai", "Open AI"});
    ASSERT_TRUE(fs::exists(dictionary.file));
    struct stat st{};
    ASSERT_EQ(::stat(dictionary.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dictionary.file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(posts, 1);

    dictionary.add({"слак", "Slack"});
    // "Open AI" folds to the same words as "open-ai", so it takes over that entry's first place
    // and its spelling instead of being appended after "слак".
    dictionary.add({"Open AI", "OpenAI"});
    EXPECT_EQ(dictionary.entries(), (std::vector<DictationReplacement>{{"Open AI", "OpenAI"}, {"слак", "Slack"}}));
    EXPECT_EQ(testsupport::readText(dictionary.file),
              "[\n  {\n    \"heard\": \"Open AI\",\n    \"written\": \"OpenAI\"\n  },\n"
              "  {\n    \"heard\": \"слак\",\n    \"written\": \"Slack\"\n  }\n]\n");
    EXPECT_EQ(posts, 3);
}

TEST_F(DictionaryFixture, UndecodableFilesReadEmptyAndAreMovedAsideBeforeAWrite) {
    const char* damaged[] = {"[{\"heard\": \"a\"}]", "{not json", "{\"heard\": \"a\", \"written\": \"b\"}",
                             "[{\"heard\": \"a\", \"written\": 5}]"};
    for (const char* bytes : damaged) {
        SCOPED_TRACE(bytes);
        // Starting each round without the folder keeps the previous round's moved file out of the
        // listing below.
        fs::remove_all(dir / "dictation");
        dir.write("dictation/dictionary.json", bytes);
        EXPECT_TRUE(dictionary.entries().empty());
        dictionary.add({"new", "New"});
        EXPECT_EQ(dictionary.entries(), (std::vector<DictationReplacement>{{"new", "New"}}));
        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(dir / "dictation"))
            if (e.path().filename() != "dictionary.json") aside.push_back(testsupport::readText(e.path()));
        EXPECT_EQ(aside, std::vector<std::string>{bytes});
    }
    // Extra members are ignored, not a reason to move the file.
    fs::remove_all(dir / "dictation");
    dir.write("dictation/dictionary.json", "[{\"heard\": \"a\", \"written\": \"b\", \"note\": 1}]");
    dictionary.add({"c", "d"});
    // One directory entry means that no copy was set aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dictation"), fs::directory_iterator()), 1);
    EXPECT_EQ(dictionary.entries().size(), 2u);
}

TEST_F(DictionaryFixture, AWriteFailureThrowsAndPostsNothing) {
    // A regular file now holds the folder's name, so the dictionary's parent folder cannot be
    // created.
    dir.write("dictation", "a file where the folder should be");
    EXPECT_ANY_THROW(dictionary.save({{"a", "b"}}));
    EXPECT_EQ(posts, 0);
}

}  // namespace
