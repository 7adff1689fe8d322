#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crypto/Sha256.h"
#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/PrivateTemp.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

size_t entriesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(AtomicFile, WritesNewFilesWithTheirModeAndKeepsTheModeOfOldOnes) {
    testsupport::TempDir dir;
    auto file = dir / "nested" / "config.json";
    platform::writeFileAtomically(file, "one", {.newFileMode = 0600});
    EXPECT_EQ(testsupport::readText(file), "one");
    EXPECT_EQ(modeOf(file), 0600u);
    ::chmod(file.c_str(), 0640);
    platform::writeFileAtomically(file, "two", {.newFileMode = 0600});
    EXPECT_EQ(testsupport::readText(file), "two");
    EXPECT_EQ(modeOf(file), 0640u);
    platform::writeFileAtomically(file, "three", {.newFileMode = 0600, .keepExistingMode = false});
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(entriesIn(file.parent_path()), 1u) << "no temporary file is left";
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    testsupport::TempDir dir;
    auto file = dir.write("data/x.txt", "old");
    ::chmod((dir / "data").c_str(), 0500);
    EXPECT_THROW(platform::writeFileAtomically(file, "new"), platform::FileError);
    ::chmod((dir / "data").c_str(), 0700);
    EXPECT_EQ(testsupport::readText(file), "old");
    EXPECT_EQ(entriesIn(dir / "data"), 1u);
}

TEST(AtomicFile, ReadFileTellsMissingAndFoldersApart) {
    testsupport::TempDir dir;
    EXPECT_EQ(platform::readFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(platform::readFile(dir.path()), std::nullopt);
    EXPECT_EQ(platform::readFile(dir.write("e", "")), std::string());
}

TEST(JsonText, IsSortedAndPretty) {
    nlohmann::json j = {{"b", 1}, {"a", {{"d", true}, {"c", "x/y"}}}};
    EXPECT_EQ(platform::jsonText(j), "{\n  \"a\": {\n    \"c\": \"x/y\",\n    \"d\": true\n  },\n  \"b\": 1\n}\n");
    testsupport::TempDir dir;
    EXPECT_EQ(platform::readJsonFile(dir.write("bad.json", "{")), std::nullopt);
    EXPECT_EQ(platform::readJsonFile(dir.write("ok.json", "[1]")), nlohmann::json::array({1}));
}

TEST(PrivateTemp, FoldersAndFilesAreForThisUserOnly) {
    testsupport::TempDir dir;
    platform::Environment::Scope env({{"TMPDIR", dir.path().string()}});
    auto folder = platform::PrivateTemp::directory();
    EXPECT_EQ(folder.parent_path(), dir.path());
    EXPECT_EQ(modeOf(folder), 0700u);
    auto file = platform::PrivateTemp::createFile("slice-", ".wav");
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_EQ(file.extension(), ".wav");
    EXPECT_EQ(modeOf(file), 0600u);
    auto sub = platform::PrivateTemp::createDirectory("job-");
    EXPECT_EQ(modeOf(sub), 0700u);

    // A folder others can enter is refused rather than used.
    ::chmod(folder.c_str(), 0777);
    EXPECT_THROW(platform::PrivateTemp::directory(), platform::FileError);
}

TEST(Sha256, DigestsOfBytesAndFiles) {
    EXPECT_EQ(platform::Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    testsupport::TempDir dir;
    EXPECT_EQ(platform::Sha256::hexOfFile(dir.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THROW(platform::Sha256::hexOfFile(dir / "none"), platform::FileError);
}
