/*
 * Tells apart pathExists, which asks about what a path leads to, and entryExists, which asks about
 * the name itself, and checks mayRead, mayWrite and isRunnableFile against real mode bits. The
 * tests build a few entries in a temporary folder and compare the answers name by name. Root is
 * not held back by mode bits, so checks that need a refusal are left out for it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/Existence.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

TEST(Existence, APathFollowsLinksAndAnEntryIsTheNameItself) {
    testsupport::TempDir dir;
    dir.write("file", "x");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    struct Case {
        const char* name;
        bool path;
        bool entry;
    };
    // Only the dangling link separates the two functions: its target is gone, but the link is
    // there. A name below a regular file fails with ENOTDIR, not ENOENT, and must count as absent
    // too.
    for (const Case& c : {Case{"file", true, true}, Case{"folder", true, true}, Case{"link", true, true},
                          Case{"dangling", false, true}, Case{"missing", false, false},
                          Case{"file/below a file", false, false}}) {
        EXPECT_EQ(platform::pathExists(dir / c.name), c.path) << c.name;
        EXPECT_EQ(platform::entryExists(dir / c.name), c.entry) << c.name;
    }
    EXPECT_FALSE(platform::pathExists(""));
    EXPECT_FALSE(platform::entryExists(""));
}

TEST(Existence, WhatCannotBeExaminedIsNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "root searches any folder";
    testsupport::TempDir dir;
    dir.write("closed/inside", "x");
    ::chmod((dir / "closed").c_str(), 0);
    // Mode 0 on the folder forbids searching it, so the file inside can't be examined although it
    // exists. The folder itself is looked up through its parent and is still found.
    EXPECT_FALSE(platform::pathExists(dir / "closed" / "inside"));
    EXPECT_FALSE(platform::entryExists(dir / "closed" / "inside"));
    EXPECT_TRUE(platform::entryExists(dir / "closed"));
    ::chmod((dir / "closed").c_str(), 0700);
}

TEST(Existence, WhatThisProcessMayReadWriteAndRun) {
    testsupport::TempDir dir;
    const auto script = dir.write("script", "#!/bin/sh\n");
    ::chmod(script.c_str(), 0700);
    dir.write("text", "x");
    ::chmod((dir / "text").c_str(), 0600);
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "script", dir / "link");
    struct Case {
        const char* name;
        bool readable;
        bool runnable;
    };
    for (const Case& c : {Case{"script", true, true}, Case{"link", true, true}, Case{"text", true, false},
                          Case{"folder", true, false}, Case{"missing", false, false}}) {
        EXPECT_EQ(platform::mayRead(dir / c.name), c.readable) << c.name;
        // Compared with the readable column on purpose: each entry in this table is both readable
        // and writable, or neither. The folder has its execute bit set and still must not count as
        // runnable.
        EXPECT_EQ(platform::mayWrite(dir / c.name), c.readable) << c.name;
        EXPECT_EQ(platform::isRunnableFile(dir / c.name), c.runnable) << c.name;
    }
    if (::geteuid() == 0) return;  // root may read and write anything
    ::chmod((dir / "text").c_str(), 0400);
    // Mode 0400 is what tells the two checks apart.
    EXPECT_TRUE(platform::mayRead(dir / "text"));
    EXPECT_FALSE(platform::mayWrite(dir / "text"));
}
