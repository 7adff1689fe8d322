/*
 * Checks how moveAside chooses a new name for an entry and renames it within an open folder. Each
 * row of a table writes the entry and the names already taken, moves the entry, and compares the
 * new name, its contents and the untouched copies. Links, pipes, a missing name and a used-up run
 * of numbers follow in one folder of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/fs/MoveAside.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

// A file that can't be used goes to the first free name beside it, keeping
// whatever kept copies are there, and whatever it is: a link or a pipe is
// moved itself, never followed or opened.
TEST(MoveAside, TakesTheFirstFreeNameAndMovesTheEntryItself) {
    using platform::AsideName;
    const struct {
        const char* what;
        std::string name;
        platform::AsideNames names;
        std::vector<std::string> taken;
        // The name with the bare mark is tried first and numbering starts at 2, so with
        // notes.md.unreadable and notes.md.unreadable-2 taken the result ends in -3. With an empty
        // mark the base itself is the first candidate, and a taken notes-kept.md gives
        // notes-kept-2.md.
        std::string expected;
    } cases[] = {
        {"after the name", "meta.json", {}, {}, "meta.json.unreadable"},
        {"after taken ones", "notes.md", {}, {"notes.md.unreadable", "notes.md.unreadable-2"}, "notes.md.unreadable-3"},
        {"before the extension", "outbox.json", {.place = AsideName::beforeExtension}, {"outbox.unreadable.json"},
         "outbox.unreadable-2.json"},
        {"a hidden name has no extension", ".recording", {.place = AsideName::beforeExtension}, {}, ".recording.unreadable"},
        {"a name without one", "dictionary", {.place = AsideName::beforeExtension}, {}, "dictionary.unreadable"},
        {"a mark of the caller's", "model.bin", {.mark = ".rejected"}, {"model.bin.rejected"}, "model.bin.rejected-2"},
        {"a name of the caller's, numbered", ".notes-kept.md.tmp", {.mark = "", .place = AsideName::beforeExtension,
         .base = "notes-kept.md"}, {"notes-kept.md"}, "notes-kept-2.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so that names left by one row don't count as taken in the
        // next.
        testsupport::TempDir dir;
        dir.write(c.name, "damaged");
        for (const auto& name : c.taken) dir.write(name, "kept before");
        const auto moved = platform::moveAside(platform::OpenFolder(dir.path()), c.name, c.names);
        ASSERT_TRUE(moved) << std::strerror(moved.errorNumber);
        EXPECT_EQ(moved.name, c.expected);
        EXPECT_EQ(testsupport::readText(dir / c.expected), "damaged");
        EXPECT_FALSE(fs::exists(dir / c.name));
        for (const auto& name : c.taken) EXPECT_EQ(testsupport::readText(dir / name), "kept before");
    }

    testsupport::TempDir dir;
    dir.write("elsewhere", "not to be touched");
    fs::create_symlink(dir / "elsewhere", dir / "linked.json");
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    const platform::OpenFolder folder(dir.path());
    EXPECT_EQ(platform::moveAside(folder, "linked.json").name, "linked.json.unreadable");
    EXPECT_TRUE(fs::is_symlink(dir / "linked.json.unreadable"));
    // Opening a pipe that has no writer for reading blocks, so a move that opened the entry that
    // way would hang here.
    EXPECT_EQ(platform::moveAside(folder, "pipe.json").name, "pipe.json.unreadable");
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.json.unreadable"));
    EXPECT_EQ(testsupport::readText(dir / "elsewhere"), "not to be touched");
    EXPECT_EQ(platform::moveAside(folder, "missing").errorNumber, ENOENT);

    // Every name taken: nothing moves, nothing is replaced.
    dir.write("full", "damaged");
    // Fills the bare mark (n is 1) and the numbers 2 to 999. The move must then give up with
    // EEXIST and not go on to full.unreadable-1000.
    for (int n = 1; n <= 999; ++n) dir.write(n == 1 ? "full.unreadable" : "full.unreadable-" + std::to_string(n), "");
    EXPECT_EQ(platform::moveAside(folder, "full").errorNumber, EEXIST);
    EXPECT_EQ(testsupport::readText(dir / "full"), "damaged");
}
