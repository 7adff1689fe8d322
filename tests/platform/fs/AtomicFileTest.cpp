/*
 * Covers writing files whole, reading them within limits, JSON text, temporary folders private to
 * a process, and SHA-256 digests. The tests work in a folder of their own and look at what is left
 * on disk: contents, modes and the number of entries. Those for temporary files point TMPDIR at
 * that folder through an environment scope, so the folders they make and remove stay inside it.
 * Reads report a refusal through an empty result, while failed writes and an unusable temporary
 * folder throw FileError.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/crypto/Sha256.h"
#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/PrivateTemp.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

using testsupport::entriesIn;
using testsupport::modeOf;

TEST(AtomicFile, WritesNewFilesWithTheirModeAndKeepsTheModeOfOldOnes) {
    testsupport::TempDir dir;
    auto file = dir / "nested" / "config.json";
    platform::writeFileAtomically(file, "one", {.newFileMode = 0600});
    EXPECT_EQ(testsupport::readText(file), "one");
    EXPECT_EQ(modeOf(file), 0600u);
    ::chmod(file.c_str(), 0640);
    // The mode passed in is for new files only: this one exists with 0640 and keeps it. With
    // keepExistingMode off, the next write takes it back to 0600.
    platform::writeFileAtomically(file, "two", {.newFileMode = 0600});
    EXPECT_EQ(testsupport::readText(file), "two");
    EXPECT_EQ(modeOf(file), 0640u);
    platform::writeFileAtomically(file, "three", {.newFileMode = 0600, .keepExistingMode = false});
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(entriesIn(file.parent_path()), 1u) << "no temporary file is left";

    // Unless told otherwise, a new file and the folders made for it are the
    // user's alone, even under a umask that lets others read.
    const mode_t umask = ::umask(022);
    platform::writeFileAtomically(dir / "made" / "inner" / "notes.md", "x");
    ::umask(umask);
    EXPECT_EQ(modeOf(dir / "made" / "inner" / "notes.md"), 0600u);
    EXPECT_EQ(modeOf(dir / "made" / "inner"), 0700u);
    EXPECT_EQ(modeOf(dir / "made"), 0700u);
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    testsupport::TempDir dir;
    auto file = dir.write("data/x.txt", "old");
    ::chmod((dir / "data").c_str(), 0500);
    // Only the folder has lost its write permission, so writing into the old file in place would
    // not be stopped by it. The write fails because it needs a new entry in the folder.
    EXPECT_THROW(platform::writeFileAtomically(file, "new"), platform::FileError);
    ::chmod((dir / "data").c_str(), 0700);
    EXPECT_EQ(testsupport::readText(file), "old");
    EXPECT_EQ(entriesIn(dir / "data"), 1u);
}

TEST(AtomicFile, ReadFileTellsMissingAndFoldersApart) {
    testsupport::TempDir dir;
    EXPECT_EQ(platform::readFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(platform::readFile(dir.path()), std::nullopt);
    // An empty file gives an empty string, not nullopt, so callers have to test the optional and
    // not whether the text is empty.
    EXPECT_EQ(platform::readFile(dir.write("e", "")), std::string());
}

TEST(JsonText, IsSortedAndPretty) {
    nlohmann::json j = {{"b", 1}, {"a", {{"d", true}, {"c", "x/y"}}}};
    // Keys come out sorted at each level whatever order they were given in, slashes are not
    // escaped, and the text ends with a newline.
    EXPECT_EQ(platform::jsonText(j), "{\n  \"a\": {\n    \"c\": \"x/y\",\n    \"d\": true\n  },\n  \"b\": 1\n}\n");
    testsupport::TempDir dir;
    EXPECT_EQ(platform::readJsonFile(dir.write("bad.json", "{")), std::nullopt);
    EXPECT_EQ(platform::readJsonFile(dir.write("ok.json", "[1]")), nlohmann::json::array({1}));
}

TEST(AtomicFile, OnlyRegularFilesOfBoundedSizeAreRead) {
    // Each of these once hung a command (a FIFO with no writer, a device that
    // never ends) or filled memory (a huge file).
    testsupport::TempDir dir;
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = dir / "huge.json";
    { std::ofstream(huge) << ""; }
    // One byte past the limit, the smallest size that has to be refused.
    fs::resize_file(huge, platform::jsonSizeLimit + 1);  // sparse: costs no disk
    const auto key = dir.write("key", std::string(platform::keySizeLimit + 1, 'k'));

    struct Case {
        fs::path path;
        size_t limit;
        const char* reason;
    } cases[] = {
        {fifo, platform::jsonSizeLimit, "it is not a regular file"},
        {"/dev/zero", platform::jsonSizeLimit, "it is not a regular file"},
        {dir.path(), platform::jsonSizeLimit, "it is not a regular file"},
        {huge, platform::jsonSizeLimit, "it is larger than 16 MB"},
        {key, platform::keySizeLimit, "it is larger than 64 KB"},
    };
    // Both readers refuse the same files, but only readRegularFile says why.
    for (const auto& c : cases) {
        auto read = platform::readRegularFile(c.path, c.limit);
        EXPECT_FALSE(read) << c.path;
        EXPECT_EQ(read.reason, c.reason) << c.path;
        EXPECT_EQ(platform::readFile(c.path, c.limit), std::nullopt) << c.path;
    }
    // A missing file is told by its error number, which sets it apart from a file that is there
    // but refused.
    EXPECT_EQ(platform::readRegularFile(dir / "missing").errorNumber, ENOENT);
    // The limit itself is allowed: the key refused above at one byte over is read whole once the
    // limit is raised by that byte.
    EXPECT_EQ(platform::readFile(key, platform::keySizeLimit + 1), std::string(platform::keySizeLimit + 1, 'k'));
    EXPECT_EQ(platform::readJsonFile(fifo), std::nullopt);
}

TEST(JsonText, NestingPastTheLimitIsRefused) {
    testsupport::TempDir dir;
    // A depth of 2 gives "[[]]", so the depth is exactly the number of brackets open at once.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(platform::readJsonFile(dir.write("ok.json", nested(platform::jsonDepthLimit))));
    EXPECT_EQ(platform::readJsonFile(dir.write("deep.json", nested(platform::jsonDepthLimit + 1))), std::nullopt);
    // Only structure counts: brackets inside strings, escaped quotes included, don't.
    const std::string inString = "[\"\\\"" + std::string(1000, '[') + "\"]";
    // The text is one array holding one string, which starts with an escaped quote. Taking that
    // quote for the string's end would count the 1000 brackets after it as nesting.
    EXPECT_FALSE(platform::nestedDeeperThan(inString));
    EXPECT_TRUE(platform::parseJson(inString).is_array());
    // Text nested too deep comes back as a discarded value, not as an exception, so callers of
    // parseJson have to check for it.
    EXPECT_TRUE(platform::parseJson(std::string(200000, '{')).is_discarded());
}

TEST(PrivateTemp, FoldersAndFilesAreForThisUserOnly) {
    testsupport::TempDir dir;
    platform::Environment::Scope env({{"TMPDIR", dir.path().string()}});
    auto folder = platform::PrivateTemp::directory();
    // The folder lies two levels below TMPDIR, and both levels are checked for 0700.
    EXPECT_EQ(folder.parent_path().parent_path(), dir.path());
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // Asking again gives the same folder, so files made at different times in one process end up
    // together.
    EXPECT_EQ(platform::PrivateTemp::directory(), folder);
    auto file = platform::PrivateTemp::createFile("slice-", ".wav");
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_EQ(file.extension(), ".wav");
    EXPECT_EQ(modeOf(file), 0600u);
    auto sub = platform::PrivateTemp::createDirectory("job-");
    EXPECT_EQ(modeOf(sub), 0700u);

    // A folder others can enter is refused rather than used.
    ::chmod(folder.c_str(), 0777);
    // The mode is checked on later calls too, not just when the folder is made: this same folder
    // was handed out a moment ago.
    EXPECT_THROW(platform::PrivateTemp::directory(), platform::FileError);
}

TEST(PrivateTemp, WhatAKilledProcessLeftIsRemovedByTheNextOneAndALiveOnesFilesStay) {
    testsupport::TempDir dir;
    platform::Environment::Scope env({{"TMPDIR", dir.path().string()}});
    // Each child makes its own folder (this process has not used this one yet)
    // and reports its file through a pipe; one lives on, the other dies by
    // SIGKILL holding a request body.
    auto child = [](bool dies, fs::path& file) -> pid_t {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            // The path is sent only once the file exists, so the parent can look for it as soon as
            // its read returns.
            std::string path = platform::PrivateTemp::createFile("body-", ".json").string();
            if (::write(fds[1], path.data(), path.size()) < 0) ::_exit(1);
            ::close(fds[1]);
            // SIGKILL cannot be caught, so no cleanup of the child's own can run and its folder
            // stays behind.
            if (dies) ::raise(SIGKILL);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char buffer[4096];
        // Waits for the child's path. With the parent's write end closed, a child that dies before
        // sending ends the read with 0, and the file's path stays empty.
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        ::close(fds[0]);
        if (n > 0) file = std::string(buffer, static_cast<size_t>(n));
        return pid;
    };
    fs::path killedFile, liveFile;
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            // A pid of 0 or -1 must not reach kill, which would then signal the whole process
            // group or every process this user may signal. Running in a destructor, the cleanup
            // also happens when an ASSERT leaves the test early.
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } live{child(false, liveFile)};
    ASSERT_GT(live.pid, 0);
    // Started after the live one, the killed one finds nothing to remove.
    Reaped killed{child(true, killedFile)};
    ASSERT_GT(killed.pid, 0);
    int status = 0;
    ::waitpid(killed.pid, &status, 0);
    // Already waited for, so its pid may be given to another process; 0 keeps the destructor from
    // signalling that one.
    killed.pid = 0;
    ASSERT_TRUE(fs::exists(killedFile)) << killedFile;
    ASSERT_TRUE(fs::exists(liveFile)) << liveFile;
    EXPECT_NE(killedFile.parent_path(), liveFile.parent_path());

    // The first use of this TMPDIR by this process clears out the dead child's whole folder, so
    // the checks that both files exist have to come before it.
    auto mine = platform::PrivateTemp::directory();
    EXPECT_FALSE(fs::exists(killedFile.parent_path()));
    EXPECT_TRUE(fs::exists(liveFile));
    EXPECT_NE(mine, liveFile.parent_path());
}

TEST(Sha256, DigestsOfBytesAndFiles) {
    EXPECT_EQ(platform::Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    testsupport::TempDir dir;
    EXPECT_EQ(platform::Sha256::hexOfFile(dir.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that cannot be read throws, so it is not mistaken for an empty one, which has a
    // digest of its own.
    EXPECT_THROW(platform::Sha256::hexOfFile(dir / "none"), platform::FileError);
}
