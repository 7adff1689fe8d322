#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "platform/fs/OpenFolder.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::BeneathResolution;

namespace {
}  // namespace

// Runs every test once with the kernel's resolution and once with the walk.
class OpenFolderTest : public ::testing::TestWithParam<BeneathResolution> {
protected:
    void SetUp() override { platform::resolveBeneathBy(GetParam()); }
    void TearDown() override { platform::resolveBeneathBy(BeneathResolution::kernel); }
};

namespace {

// A socket file bound at `path`; the descriptor stays open for the test.
int bindSocket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The call's outcome within five seconds: a read still waiting on one of
// the `pipes` then fails the test, and a writer opened on each lets it go.
platform::FileRead boundedRead(const fs::path& dir, const std::string& name, size_t limit,
                               const std::vector<fs::path>& pipes = {}) {
    auto read = std::async(std::launch::async, [=] { return platform::readBeneath(dir, name, limit); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << name << " hung the read";
        for (const auto& pipe : pipes)
            if (int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
    return read.get();
}

}  // namespace

TEST_P(OpenFolderTest, OddFilesCountAsMissingAndNothingHangs) {
    testsupport::TempDir dir;
    const fs::path folder = dir / "meeting";
    fs::create_directories(folder);
    testsupport::TempDir outside;
    const fs::path secret = outside.write("secret.txt", "not yours");
    ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);

    ASSERT_EQ(::mkfifo((folder / "transcribe.log").c_str(), 0600), 0);
    fs::create_symlink(outside / "pipe", folder / "piped.log");
    fs::create_symlink("/dev/zero", folder / "zero.json");
    fs::create_symlink("/dev/null", folder / "null.json");
    fs::create_symlink(secret, folder / "notes.md");
    fs::create_symlink("../../" + outside.path().filename().string() + "/secret.txt", folder / "climb.md");
    fs::create_directories(folder / "summary.md");
    fs::create_symlink("loop.md", folder / "loop.md");
    const int socket = bindSocket(folder / "socket.json");
    {
        std::ofstream(folder / "huge.json") << "";
        fs::resize_file(folder / "huge.json", 64 * 1024 + 1);  // sparse
    }

    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"transcribe.log", "it is a named pipe"},
        {"piped.log", "it leads out of its folder"},
        {"zero.json", "it leads out of its folder"},
        {"null.json", "it leads out of its folder"},
        {"notes.md", "it leads out of its folder"},
        {"climb.md", "it leads out of its folder"},
        {"summary.md", "it is a folder"},
        {"loop.md", "its links go round in a loop"},
        {"huge.json", "it is larger than 64 KB"},
        {"../meeting/../../x", "it leads out of its folder"},
        {"/etc/passwd", "it leads out of its folder"},
    };
    for (const auto& c : cases) {
        auto read = boundedRead(folder, c.name, 64 * 1024, {outside / "pipe", folder / "transcribe.log"});
        EXPECT_FALSE(read) << c.name;
        EXPECT_EQ(read.reason, c.reason) << c.name;
    }
    if (socket >= 0) {
        EXPECT_EQ(boundedRead(folder, "socket.json", 1024).reason, "it is a socket");
        ::close(socket);
    }
    EXPECT_EQ(boundedRead(folder, "absent.json", 1024).errorNumber, ENOENT);

    // The same names through a folder held open and listed first: the listing
    // already tells what is odd, and what is not listed is not looked up.
    platform::OpenFolder held(folder);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held.entries().empty());
    for (const auto& c : cases) {
        EXPECT_FALSE(held.open(c.name, 64 * 1024)) << c.name;
        EXPECT_FALSE(held.hasFile(c.name) && std::string_view(c.name) != "huge.json") << c.name;
    }
    EXPECT_TRUE(held.hasFile("huge.json")) << "a file's size is not what makes it present";
    EXPECT_FALSE(held.hasFile("absent.json"));
}

TEST_P(OpenFolderTest, LinksThatStayInsideAreFollowed) {
    testsupport::TempDir dir;
    const fs::path folder = dir / "meeting";
    dir.write("meeting/notes.md", "the notes");
    dir.write("meeting/old/summary.md", "an older summary");
    fs::create_symlink("notes.md", folder / "link.md");
    fs::create_symlink("old", folder / "previous");
    fs::create_symlink("../notes.md", folder / "old" / "up.md");
    fs::create_symlink("previous/up.md", folder / "chain.md");
    fs::create_symlink(dir.path(), folder / "outer");
    fs::create_symlink(folder / "notes.md", folder / "absolute.md");
    fs::create_symlink(folder, folder / "old" / "home");

    for (const char* name : {"notes.md", "link.md", "old/up.md", "chain.md", "old/../notes.md", "./notes.md",
                             "absolute.md", "old/home/notes.md", "old/home/old/home/absolute.md"})
        EXPECT_EQ(platform::readFileBeneath(folder, name), "the notes") << name;
    EXPECT_EQ(platform::readFileBeneath(folder, "previous/summary.md"), "an older summary");

    platform::OpenFolder held(folder);
    held.entries();
    EXPECT_TRUE(held.hasFile("link.md"));
    EXPECT_TRUE(held.hasFile("notes.md"));
    EXPECT_FALSE(held.hasFile("old")) << "a folder is not a file";
    EXPECT_EQ(held.read("chain.md").bytes, "the notes");

    // A folder beneath a folder: links within are followed, links out are not.
    platform::OpenFolder inner(held, "previous");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner.read("summary.md").bytes, "an older summary");
    EXPECT_FALSE(inner.read("../notes.md")) << "the inner folder is the bound now";
    EXPECT_FALSE(platform::OpenFolder(held, "outer"));
    EXPECT_EQ(platform::OpenFolder(held, "outer").errorNumber(), EXDEV);
}

TEST_P(OpenFolderTest, ReadsStopAtTheLimit) {
    testsupport::TempDir dir;
    const fs::path file = dir.write("log.txt", std::string(100, 'a'));
    auto open = platform::openBeneath(dir.path(), "log.txt", 150);
    ASSERT_TRUE(open);
    EXPECT_EQ(open.size(), 100u);
    std::ofstream(file, std::ios::app) << std::string(100, 'b');  // appended after the open
    EXPECT_EQ(open.readAll().bytes, std::string(100, 'a')) << "read as it stood when opened";

    EXPECT_EQ(platform::readBeneath(dir.path(), "log.txt", 200).bytes->size(), 200u);
    EXPECT_EQ(platform::readBeneath(dir.path(), "log.txt", 199).reason, "it is larger than 199 bytes");
    // A file that reports no size is read to its end, and no further than the limit.
    auto status = platform::readBeneath("/proc/self", "status", 16);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.errorNumber, EFBIG);
    EXPECT_TRUE(platform::readBeneath("/proc/self", "status", 1 << 20));
}

INSTANTIATE_TEST_SUITE_P(Resolution, OpenFolderTest,
                         ::testing::Values(BeneathResolution::kernel, BeneathResolution::walk),
                         [](const auto& info) { return info.param == BeneathResolution::kernel ? "Kernel" : "Walk"; });

TEST(OpenFolder, AnOddFileIsLoggedOncePerPath) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "transcribe.log").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(platform::readBeneath(dir.path(), "transcribe.log"));
    platform::OpenFolder(dir.path()).hasFile("transcribe.log");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string line = (dir / "transcribe.log").string() + " is taken as missing: it is a named pipe\n";
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << "logged more than once: " << logged;
}
