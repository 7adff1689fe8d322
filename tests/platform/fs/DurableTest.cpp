/*
 * Checks which paths platform::durableReplace and platform::makeDurable flush, in what order, and
 * what a failed flush leaves on the disk. The calls run inside FailingSync::run, which hands each
 * flushed path to a callback and returns the recorded flushes. A callback that returns true makes
 * that flush fail, and the platform call then throws a FileError with EIO. Where FailingSync is
 * not available the tests skip themselves.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Durable.h"
#include "tests/support/FailingSync.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::FailingSync;

namespace {

std::vector<fs::path> paths(const std::vector<FailingSync::Flush>& flushes) {
    std::vector<fs::path> out;
    for (const auto& f : flushes) out.push_back(f.path);
    return out;
}

}  // namespace

TEST(Durable, ReplacingFlushesTheNewFileBeforeTheRenameAndTheFolderAfterIt) {
    if (!FailingSync::available()) GTEST_SKIP() << FailingSync::reason();
    testsupport::TempDir dir;
    // The paths are compared as text, so the folder is resolved first; a temporary folder reached
    // through a link would otherwise be spelled differently.
    const fs::path folder = fs::canonical(dir.path());
    auto from = dir.write(".audio.tmp", "new");
    auto to = dir.write("audio", "old");
    std::vector<std::string> atFlush;
    auto flushes = FailingSync::run([&] { platform::durableReplace(from, to); },
                                    [&](const fs::path&) {
                                        // Reads the target in the middle of the replace. It holds
                                        // "old" at the first flush and "new" at the second, which
                                        // places the rename between the two.
                                        atFlush.push_back(testsupport::readText(to));
                                        return false;
                                    });
    EXPECT_EQ(paths(flushes), (std::vector<fs::path>{folder / ".audio.tmp", folder}));
    // The new data was flushed while the old file still stood in its place.
    EXPECT_EQ(atFlush, (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(testsupport::readText(to), "new");
    EXPECT_FALSE(fs::exists(from));
}

TEST(Durable, AFailedFlushIsAnErrorAndTheOldFileStaysUntilTheNewOneIsOnTheDisk) {
    if (!FailingSync::available()) GTEST_SKIP() << FailingSync::reason();
    struct Case {
        const char* failing;  // "file" or "folder"
        const char* left;     // what "audio" holds afterwards
    };
    // When the flush of .audio.tmp fails, the rename has not happened and "old" stays. When the
    // folder's flush fails, the rename is already done, so "new" is in place although the call
    // reports an error.
    for (const Case& c : {Case{"file", "old"}, Case{"folder", "new"}}) {
        SCOPED_TRACE(c.failing);
        testsupport::TempDir dir;
        const fs::path folder = fs::canonical(dir.path());
        auto from = dir.write(".audio.tmp", "new");
        auto to = dir.write("audio", "old");
        // Stays 0 if nothing is thrown, so a swallowed failure shows up in the comparison with
        // EIO.
        int error = 0;
        FailingSync::run(
            [&] {
                try {
                    platform::durableReplace(from, to);
                } catch (const platform::FileError& e) {
                    error = e.errorNumber();
                }
            },
            [&](const fs::path& p) { return std::string(c.failing) == "file" ? p.filename() == ".audio.tmp" : p == folder; });
        EXPECT_EQ(error, EIO);
        EXPECT_EQ(testsupport::readText(to), c.left);
    }
}

TEST(Durable, MakingDurableFlushesTheThingThenWhatNamesIt) {
    if (!FailingSync::available()) GTEST_SKIP() << FailingSync::reason();
    testsupport::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    dir.write("meeting/source.m4a", "audio");
    auto flushes = FailingSync::run(
        [&] {
            platform::makeDurable(dir / "meeting" / "source.m4a");
            platform::makeDurable(dir / "meeting");
        },
        {});
    // The first call flushes source.m4a and then meeting, the second meeting and then the root, so
    // meeting stands twice in a row.
    EXPECT_EQ(paths(flushes), (std::vector<fs::path>{root / "meeting" / "source.m4a", root / "meeting", root / "meeting", root}));

    EXPECT_THROW(platform::makeDurable(dir / "missing"), platform::FileError);
    int error = 0;
    FailingSync::run(
        [&] {
            try {
                platform::makeDurable(dir / "meeting" / "source.m4a");
            } catch (const platform::FileError& e) {
                error = e.errorNumber();
            }
        },
        [&](const fs::path& p) { return p == root / "meeting"; });
    // Here the file's own flush succeeds and only that of the folder naming it fails.
    EXPECT_EQ(error, EIO) << "a folder that can't be flushed is an error too";
}
