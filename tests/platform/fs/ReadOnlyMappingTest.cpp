/*
 * Checks that a mapping shows a file's whole contents, outlives the file's name, and reports a
 * failed open as an error carrying errno.
 */
#include "platform/fs/ReadOnlyMapping.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/fs/AtomicFile.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

TEST(ReadOnlyMapping, ShowsTheWholeFileEvenAfterItIsRemoved) {
    testsupport::TempDir dir;
    const fs::path file = dir.write("samples", "0123456789");
    platform::ReadOnlyMapping mapping(file);
    fs::remove(file);
    ASSERT_EQ(mapping.size(), 10u);
    EXPECT_EQ(std::string(static_cast<const char*>(mapping.data()), mapping.size()), "0123456789");

    // mmap itself refuses a length of zero, so an empty file is a case apart: it must still
    // construct, with size 0.
    const platform::ReadOnlyMapping empty(dir.write("empty", ""));
    EXPECT_EQ(empty.size(), 0u);
}

TEST(ReadOnlyMapping, AFileThatCannotBeOpenedIsAFileErrorWithItsNumber) {
    testsupport::TempDir dir;
    try {
        platform::ReadOnlyMapping mapping(dir / "missing");
        FAIL() << "mapped a missing file";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
}
