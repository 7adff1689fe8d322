// Built-in and own chat commands over a real configuration folder.
#include "scribwell/core/Companion/ChatCommands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"

namespace fs = std::filesystem;
using scribwell::ChatCommands;

namespace {

// Checks the chat's commands against a real folder: the built-in ones follow the interface
// language, while a user's own are the files in "commands" under the configuration folder. The
// fixture gives each test a fresh home, and folder() names where files are expected, so a test can
// plant files there itself or look for what save wrote. titles() asks for the list again on each
// call, which is how added and removed files show up.
struct CommandsTest : ::testing::Test {
    llmtest::TestHome home;
    fs::path folder() const { return home.configDir() / "commands"; }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& c : ChatCommands::own()) out.push_back(c.title);
        return out;
    }
};

TEST_F(CommandsTest, SixBuiltInCommandsInTheInterfaceLanguage) {
    auto english = ChatCommands::builtIn();
    ASSERT_EQ(english.size(), 6u);
    EXPECT_EQ(english[0], (ChatCommands::Command{"Decisions",
                                                 "List what was decided, each with who decided it where that was said.",
                                                 false}));
    EXPECT_EQ(english[5].title, "Risks");
    // The scope holds for the rest of the test, so the English list has to be fetched before it.
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    auto translated = ChatCommands::builtIn();
    EXPECT_EQ(translated[0].title, "Что решили");
    EXPECT_EQ(translated[3].prompt, "Напиши короткое письмо участникам: что обсудили, что решили, кто что делает "
                                    "дальше. Без ссылок на время.");
}

TEST_F(CommandsTest, OwnCommandsAreTheFolder) {
    EXPECT_TRUE(ChatCommands::own().empty());  // no folder yet
    EXPECT_TRUE(ChatCommands::save("a/b:d", "\n\nWhat about the price?"));
    EXPECT_TRUE(fs::exists(folder() / "a-b-d.md"));
    EXPECT_EQ(ChatCommands::own(), (std::vector<ChatCommands::Command>{{"a-b-d", "\n\nWhat about the price?", true}}));

    // Of these only a2, a10 and B are to be listed: the ending must be a lower-case ".md" with a
    // name before it.
    for (const char* name : {"a10.md", "a2.md", "B.md", "c.MD", "d.txt", "e", ".md", "f.mdx"})
        std::ofstream(folder() / name) << "prompt";
    fs::create_directory(folder() / "folder.md");
    std::ofstream(folder() / "bytes.md") << "\xFF\xFE";
    // Digits compare as numbers, so a2 precedes a10, and B follows the a's although its byte value
    // is smaller.
    EXPECT_EQ(titles(), (std::vector<std::string>{"a-b-d", "a2", "a10", "B"}));

    // Saving again under a title replaces its prompt; surrounding dots and spaces go.
    EXPECT_TRUE(ChatCommands::save(" ..a2.. ", "Second"));
    EXPECT_EQ(testsupport::readText(folder() / "a2.md"), "Second");
    EXPECT_TRUE(ChatCommands::save("line\nbreak\\here", "x"));
    EXPECT_TRUE(fs::exists(folder() / "line-break-here.md"));

    // Refused: nothing is written.
    EXPECT_FALSE(ChatCommands::save(" . . ", "prompt"));
    EXPECT_FALSE(ChatCommands::save("fine", " \n\t"));
    EXPECT_FALSE(fs::exists(folder() / "fine.md"));

    ChatCommands::remove("a10");
    ChatCommands::remove("never saved");
    EXPECT_EQ(titles(), (std::vector<std::string>{"a-b-d", "a2", "B", "line-break-here"}));
}

TEST_F(CommandsTest, DeletingNeverReachesOutsideTheFolder) {
    ASSERT_TRUE(ChatCommands::save("x", "prompt"));
    std::ofstream(home.configDir() / "config.md") << "keep";
    // With ".md" added, "../config" would name the file just written beside the commands folder.
    ChatCommands::remove("../config");
    // An absolute path joined to a folder with operator/ replaces that folder, so this form is
    // tried too.
    ChatCommands::remove("/" + (home.configDir() / "config").string());
    EXPECT_TRUE(fs::exists(home.configDir() / "config.md"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"x"}));
}

}  // namespace
