#include "platform/login/AutostartEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"

namespace {
using platform::AutostartEntry;

TEST(AutostartEntry, quotesExecArgumentsByTheDesktopEntryRules) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const Case cases[] = {
        {"/usr/bin/scribwell", "/usr/bin/scribwell"},
        {"/opt/My Apps/bin/scribwell", "\"/opt/My Apps/bin/scribwell\""},
        {"a\"b", "\"a\\\"b\""},
        {"$HOME", "\"\\$HOME\""},
        {"back`tick", "\"back\\`tick\""},
        {"a\\b", "\"a\\\\b\""},
        {"50%", "50%%"},
        {"x;rm -rf ~", "\"x;rm -rf ~\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(AutostartEntry::quoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(AutostartEntry, execValueAppliesStringEscapesAfterQuoting) {
    // A literal backslash inside a quoted argument takes four in the file.
    EXPECT_EQ(AutostartEntry::execValue({"/a b/x", "c\\d"}), "\"/a b/x\" \"c\\\\\\\\d\"");
    // A line break cannot end the Exec line early.
    EXPECT_EQ(AutostartEntry::execValue({"a\nb"}), "\"a\\nb\"");
}

TEST(AutostartEntry, writesAndRemovesTheEntry) {
    testsupport::TempDir dir;
    auto file = dir / "config/autostart/scribwell.desktop";
    AutostartEntry entry{"Vesk", "Recorder", {"/opt/My Apps/bin/scribwell"}};
    entry.write(file);
    auto text = testsupport::readText(file);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Vesk\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/My Apps/bin/scribwell\"\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The user's alone, like every file the program makes; the desktop reads
    // it as the same user.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(AutostartEntry::remove(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(AutostartEntry::remove(file));
}

}  // namespace
