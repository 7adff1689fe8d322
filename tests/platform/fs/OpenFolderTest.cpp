/*
 * Checks that reads, writes, locks and removals through platform::OpenFolder stay beneath the
 * folder it holds, and that pipes, sockets, folders and links leading out are answered with an
 * error and not waited on. Names are resolved either by the kernel's openat2 or by a walk, and the
 * parameterised tests run under both. That choice belongs to the process and not to a folder, so
 * tests that change it set the kernel's way again at the end. The files are real ones in temporary
 * folders, and calls that a pipe could block are mostly given a time limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sys/syscall.h>

#include "platform/fs/FileLock.h"
#include "platform/fs/OpenFolder.h"
#include "tests/support/FailingSync.h"
#include "tests/support/OddFiles.h"
#include "tests/support/RefusedCall.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::BeneathResolution;
using Write = platform::OpenFolder::Write;

// Runs every test once with the kernel's resolution and once with the walk.
class OpenFolderTest : public ::testing::TestWithParam<BeneathResolution> {
protected:
    // Has to happen before the test opens its first folder, since the setting is not passed to
    // OpenFolder but read from the process.
    void SetUp() override { platform::resolveBeneathBy(GetParam()); }
    // Without this, tests that run later in the same process would inherit the walk.
    void TearDown() override { platform::resolveBeneathBy(BeneathResolution::kernel); }
};

namespace {

// A socket file bound at `path`; the descriptor stays open for the test.
int bindSocket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short array of fixed size, so the copy is bounded and ends in a zero byte.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // A failure comes back as -1, and the caller then leaves out the socket check.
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
        // A reader blocked on a pipe goes on once a writer opens it and sees the end when that
        // writer closes. Without this, read.get() below would wait for ever. O_NONBLOCK keeps the
        // helper itself from blocking on a pipe that nobody reads: the open then fails and there
        // is nothing to close.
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
    // Counted from the meeting folder, the first ".." is the temporary folder and the second is
    // what holds it. The outside folder lies there as well when both share a parent, so this
    // relative link really reaches the secret.
    fs::create_symlink("../../" + outside.path().filename().string() + "/secret.txt", folder / "climb.md");
    fs::create_directories(folder / "summary.md");
    fs::create_symlink("loop.md", folder / "loop.md");
    const int socket = bindSocket(folder / "socket.json");
    {
        std::ofstream(folder / "huge.json") << "";
        // That is 65537 bytes, one more than the limit of 65536 passed to the reads below.
        fs::resize_file(folder / "huge.json", 64 * 1024 + 1);  // sparse
    }

    // piped.log leads to a pipe and zero.json to a device, yet the expected reason is that they
    // lead out of the folder: the bound counts before the kind of the target. Only transcribe.log,
    // a pipe in the folder itself, is named as one.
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
        // huge.json is refused by open because of its size but is still present for hasFile, so
        // the next check makes an exception for it.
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

    // chain.md leads to previous/up.md, previous leads to old, and old/up.md leads to ../notes.md,
    // so three links are followed and the path still ends inside. absolute.md and old/home spell
    // out full paths; they are accepted because those paths come back into the folder.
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
    // From the outer folder the same file is readable as old/../notes.md.
    EXPECT_FALSE(inner.read("../notes.md")) << "the inner folder is the bound now";
    EXPECT_FALSE(platform::OpenFolder(held, "outer"));
    // outer leads to the parent of the held folder, which is outside the bound even though the
    // folder itself lies in it.
    EXPECT_EQ(platform::OpenFolder(held, "outer").errorNumber(), EXDEV);
}

// An entry reached as itself: only a folder under its own name opens, never
// a link, whether it leads beneath the parent or out of it, listed first or
// not.
TEST(OpenFolder, AnEntryItselfOpensOnlyAsAFolderAndNeverThroughALink) {
    testsupport::TempDir dir;
    const fs::path parent = dir / "parent";
    dir.write("parent/meeting/notes.md", "the notes");
    dir.write("parent/plain", "x");
    dir.write("elsewhere/notes.md", "elsewhere");
    fs::create_symlink("meeting", parent / "inside");
    fs::create_symlink(dir / "elsewhere", parent / "outside");
    fs::create_symlink(dir / "gone", parent / "dangling");
    fs::create_directories(parent / "closed");
    // An error of 0 means that the folder must open. Links give ELOOP wherever they lead, even to
    // a folder beneath the parent. Empty names, ".." and paths of more than one part are not the
    // name of an entry and give EINVAL. closed must open as well, so opening an entry may not
    // depend on the right to list it.
    struct Case {
        const char* name;
        int error;
    } cases[] = {{"meeting", 0},     {"closed", 0},       {"inside", ELOOP}, {"outside", ELOOP}, {"dangling", ELOOP},
                 {"plain", ENOTDIR}, {"missing", ENOENT}, {"", EINVAL},      {"..", EINVAL},     {"meeting/..", EINVAL}};
    ::chmod((parent / "closed").c_str(), 0100);  // may be searched, not listed
    // The answers must be the same whether or not the parent was listed beforehand.
    for (bool listed : {false, true}) {
        const platform::OpenFolder held(parent);
        if (listed) held.entries();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (listed ? ", listed" : ""));
            const auto folder = platform::OpenFolder::entryOf(held, c.name);
            EXPECT_EQ(bool(folder), c.error == 0);
            EXPECT_EQ(folder.errorNumber(), c.error);
        }
        EXPECT_EQ(platform::OpenFolder::entryOf(held, "meeting").read("notes.md").bytes, "the notes");
    }
    ::chmod((parent / "closed").c_str(), 0700);
}

TEST_P(OpenFolderTest, ReadsStopAtTheLimit) {
    testsupport::TempDir dir;
    const fs::path file = dir.write("log.txt", std::string(100, 'a'));
    auto open = platform::openBeneath(dir.path(), "log.txt", 150);
    ASSERT_TRUE(open);
    EXPECT_EQ(open.size(), 100u);
    std::ofstream(file, std::ios::app) << std::string(100, 'b');  // appended after the open
    // The file now has 200 bytes and the limit is 150, so a read bounded by the limit alone would
    // bring 50 of the new bytes. The size at the time of opening, 100, is what ends the read.
    EXPECT_EQ(open.readAll().bytes, std::string(100, 'a')) << "read as it stood when opened";

    // The limit is inclusive: 200 bytes pass a limit of 200 and fail one of 199.
    EXPECT_EQ(platform::readBeneath(dir.path(), "log.txt", 200).bytes->size(), 200u);
    EXPECT_EQ(platform::readBeneath(dir.path(), "log.txt", 199).reason, "it is larger than 199 bytes");
    // A file that reports no size is read to its end, and no further than the limit.
    auto status = platform::readBeneath("/proc/self", "status", 16);
    // The reported size is 0, so a check of the size at the open lets the file through. EFBIG has
    // to come from the reading itself, once there is more than 16 bytes.
    EXPECT_FALSE(status);
    EXPECT_EQ(status.errorNumber, EFBIG);
    EXPECT_TRUE(platform::readBeneath("/proc/self", "status", 1 << 20));
}

using testsupport::entriesIn;
using testsupport::modeOf;

// Every write through the folder meets the odd-file table: each call fails
// with the reason at once, and the file a link leads to is never touched.
TEST_P(OpenFolderTest, EveryWriteRefusesAnOddFileAtOnceAndWritesNothingElsewhere) {
    testsupport::TempDir dir;
    testsupport::TempDir outside;
    const fs::path folder = dir / "meeting";
    fs::create_directories(folder / "sub");
    // An error number of 0 with an empty reason means that the call must succeed.
    struct Expected {
        int errorNumber;
        const char* reason;
    };
    // Writes are stricter than reads about links: any link in the place of the file gives ELOOP,
    // even if it would lead to a file inside the folder. Size is no ground for refusal, as writing
    // takes no limit.
    auto expected = [](testsupport::OddFile::Kind kind) -> Expected {
        using Kind = testsupport::OddFile::Kind;
        switch (kind) {
        case Kind::fifo: return {EINVAL, "it is a named pipe"};
        case Kind::folder: return {EISDIR, "it is a folder"};
        case Kind::oversized: return {0, ""};  // a plain file, whatever its size
        default: return {ELOOP, "it is a link"};
        }
    };
    const std::string outsideText = "text from outside the folder";
    for (const auto& odd : testsupport::oddFiles()) {
        // One name lies directly in the folder and one in a subfolder, where the parent has to be
        // resolved first.
        for (const std::string name : {"transcribe.log", "sub/notes.md"}) {
            SCOPED_TRACE(std::string(odd.label) + " as " + name);
            const Expected want = expected(odd.kind);
            using Outcome = std::pair<int, std::string>;
            using Call = std::function<Outcome(const platform::OpenFolder&)>;
            // A call that throws FileError, as an error number and a message.
            auto throwing = [](const std::function<void()>& call) -> Outcome {
                // Some writes return their error and others throw it. Both are turned into the
                // same pair, so that one loop can check them.
                try {
                    call();
                    return {0, {}};
                } catch (const platform::FileError& e) {
                    return {e.errorNumber(), e.what()};
                }
            };
            // The calls hold references to name and to other locals of this iteration, so the list
            // must not outlive it.
            std::vector<std::pair<std::string, Call>> calls;
            for (auto [label, how] : {std::pair{"append", Write::append}, std::pair{"existing", Write::existing},
                                      std::pair{"createOrOpen", Write::createOrOpen}, std::pair{"truncate", Write::truncate}})
                calls.emplace_back(label, [&name, how](const platform::OpenFolder& f) -> Outcome {
                    auto opened = f.openForWriting(name, how);
                    return {opened.errorNumber(), opened.reason()};
                });
            calls.emplace_back("atomic", [&](const platform::OpenFolder& f) {
                return throwing([&] { f.writeAtomically(name, "new"); });
            });
            calls.emplace_back("durable replace", [&](const platform::OpenFolder& f) {
                // Written again for each call, because a replace that succeeds renames it away.
                std::ofstream(folder / "finished") << "finished";
                return throwing([&] { f.durableReplace("finished", name); });
            });
            calls.emplace_back("lock file", [&](const platform::OpenFolder& f) {
                return throwing([&] {
                    platform::FileLock::onFile(f, name, platform::LockWait::atMost(std::chrono::milliseconds(100)));
                });
            });
            for (const auto& [label, call] : calls) {
                SCOPED_TRACE(label);
                // Placed afresh before each call: on the oversized file the calls succeed, and a
                // truncate or a replace leaves something else behind for the next one.
                testsupport::placeOddFile(odd, folder, name, outside.path(), uintmax_t(64) << 20, outsideText);
                std::pair<int, std::string> outcome;
                const bool finished = testsupport::finishesWithin(
                    std::chrono::seconds(5), [&] { outcome = call(platform::OpenFolder(folder)); },
                    {folder, outside.path()});
                // Ends the test before outcome is looked at, since a call that hasn't finished
                // hasn't filled it in.
                ASSERT_TRUE(finished);
                EXPECT_EQ(outcome.first, want.errorNumber) << outcome.second;
                // An empty reason is found in any text, so this only tests the cases that expect a
                // refusal.
                EXPECT_NE(outcome.second.find(want.reason), std::string::npos) << outcome.second;
                if (odd.kind == testsupport::OddFile::Kind::linkOut) {
                    EXPECT_EQ(testsupport::readText(outside / ("outside-" + fs::path(name).filename().string())),
                              outsideText);
                }
                // A replace that was refused, as much as one that succeeded, must not leave its
                // temporary file here.
                for (const auto& entry : fs::directory_iterator(folder / "sub"))
                    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
            }
        }
    }
}

TEST_P(OpenFolderTest, WritesMakePrivateFilesWhereTheyAreAsked) {
    testsupport::TempDir dir;
    testsupport::TempDir outside;
    const fs::path folder = dir / "meeting";
    fs::create_directories(folder / "sub");
    fs::create_symlink(outside.path(), folder / "away");
    platform::OpenFolder held(folder);
    ASSERT_TRUE(held);
    // Listed before anything is written, so that the read of transcribe.log further down shows
    // that an earlier listing doesn't hide newer files.
    ASSERT_FALSE(held.entries().empty());

    auto log = held.openForWriting("transcribe.log", Write::append);
    ASSERT_TRUE(log) << log.reason();
    EXPECT_EQ(log.writeAll("one\n"), 0);
    // Appends through a second handle while the first stays open. The first then writes "three" at
    // the new end of the file and not at the place where its own last write stopped.
    EXPECT_EQ(held.openForWriting("transcribe.log", Write::append).writeAll("two\n"), 0);
    EXPECT_EQ(log.writeAll("three\n"), 0);
    EXPECT_EQ(log.sync(), 0);
    EXPECT_EQ(testsupport::readText(folder / "transcribe.log"), "one\ntwo\nthree\n");
    EXPECT_EQ(modeOf(folder / "transcribe.log"), 0600u);
    EXPECT_EQ(held.read("transcribe.log").bytes, "one\ntwo\nthree\n") << "made after the listing, and found";

    auto made = held.openForWriting("sub/track.caf", Write::createNew, 0640);
    ASSERT_TRUE(made) << made.reason();
    EXPECT_EQ(made.writeAllAt("head", 0), 0);
    // "head" fills bytes 0 to 3 and "-body" the five from 4 on, which makes the 9 bytes that
    // size() reports below.
    EXPECT_EQ(made.writeAllAt("-body", 4), 0);
    EXPECT_EQ(modeOf(folder / "sub/track.caf"), 0640u) << "exactly the mode asked for";
    EXPECT_EQ(held.openForWriting("sub/track.caf", Write::createNew).errorNumber(), EEXIST);
    EXPECT_EQ(held.openForWriting("sub/missing", Write::existing).errorNumber(), ENOENT);
    EXPECT_EQ(held.openForWriting("nowhere/x", Write::append).errorNumber(), ENOENT);
    auto kept = held.openForWriting("sub/track.caf", Write::createOrOpen);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept.size(), 9u) << "opened, not emptied";
    EXPECT_EQ(held.openForWriting("sub/track.caf", Write::truncate).size(), 0u);
    EXPECT_EQ(fs::file_size(folder / "sub/track.caf"), 0u);

    // None of these names a file beneath the folder: they are empty, mean a folder, climb out,
    // start at the root or pass through the link away. sub/../../x first enters a real subfolder
    // and only then climbs out. Which error is given is left open, only that there is one.
    for (const char* name : {"", ".", "..", "sub/..", "../x", "/tmp/x", "away/x", "sub/../../x"}) {
        auto refused = held.openForWriting(name, Write::append);
        EXPECT_FALSE(refused) << name;
        EXPECT_NE(refused.errorNumber(), 0) << name;
        EXPECT_THROW(held.writeAtomically(name, "x"), platform::FileError) << name;
    }
    EXPECT_EQ(entriesIn(outside.path()), 0u) << "nothing written outside";
    // "../x" and "sub/../../x" would both have landed here, beside the meeting folder.
    EXPECT_EQ(fs::exists(dir / "x"), false);

    // Whole replaces keep the mode of what they replace, unless told otherwise.
    fs::permissions(folder / "transcribe.log", fs::perms(0640));
    held.writeAtomically("transcribe.log", "replaced");
    EXPECT_EQ(testsupport::readText(folder / "transcribe.log"), "replaced");
    EXPECT_EQ(modeOf(folder / "transcribe.log"), 0640u);
    held.writeAtomically("transcribe.log", "again", {.keepExistingMode = false});
    EXPECT_EQ(modeOf(folder / "transcribe.log"), 0600u);
    held.writeAtomically("sub/meta.json", "{}");
    EXPECT_EQ(testsupport::readText(folder / "sub/meta.json"), "{}");
    // The two entries are track.caf and meta.json.
    EXPECT_EQ(entriesIn(folder / "sub"), 2u) << "no temporary file left";

    std::ofstream(folder / "reserve") << "manifest";
    // Both names are taken relative to the held folder. There is no meta.json at this level yet,
    // only sub/meta.json, so this also covers a replace with nothing to replace.
    held.durableReplace("reserve", "meta.json");
    EXPECT_EQ(held.read("meta.json").bytes, "manifest");
    EXPECT_FALSE(fs::exists(folder / "reserve"));
    EXPECT_EQ(held.sync(), 0);

    EXPECT_EQ(held.remove("meta.json"), 0);
    EXPECT_EQ(held.remove("meta.json"), ENOENT);
    // remove answers with an error number and takes files and links only; a folder is refused and
    // stays.
    EXPECT_EQ(held.remove("sub"), EISDIR);
    EXPECT_EQ(held.remove("away"), 0) << "the link goes, not what it leads to";
    EXPECT_TRUE(fs::exists(outside.path()));
}

// The last argument gives the runs readable endings, Kernel and Walk, in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Resolution, OpenFolderTest,
                         ::testing::Values(BeneathResolution::kernel, BeneathResolution::walk),
                         [](const auto& info) { return info.param == BeneathResolution::kernel ? "Kernel" : "Walk"; });

TEST(OpenFolder, AnOddFileIsLoggedOncePerPath) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "transcribe.log").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(platform::readBeneath(dir.path(), "transcribe.log"));
    // Asks through a new handle and another method. The line must still not be repeated, so what
    // was logged is remembered by path and not by handle.
    platform::OpenFolder(dir.path()).hasFile("transcribe.log");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string line = (dir / "transcribe.log").string() + " is taken as missing: it is a named pipe\n";
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    // The first and the last place where the line is found are the same only if it occurs once.
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << "logged more than once: " << logged;
}

TEST(OpenFolder, AnOddFileIsLoggedOncePerPathForWritesToo) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "transcribe.log").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    platform::OpenFolder folder(dir.path());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(folder.openForWriting("transcribe.log", Write::append));
    // The atomic write meets the same pipe after three refused appends and must share their single
    // line in the log.
    EXPECT_THROW(folder.writeAtomically("transcribe.log", "x"), platform::FileError);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string line = (dir / "transcribe.log").string() + " is not written: it is a named pipe\n";
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << "logged more than once: " << logged;
}

TEST(OpenFolder, LocksThroughTheHandleExcludeEachOtherAndWaitNoLongerThanAsked) {
    testsupport::TempDir dir;
    platform::OpenFolder folder(dir.path());
    auto held = platform::FileLock::onFolder(folder, platform::LockWait::forever());
    const auto start = std::chrono::steady_clock::now();
    // The second lock goes through the very same handle and is still kept out, so holding the
    // OpenFolder gives no share in its lock.
    EXPECT_THROW(platform::FileLock::onFolder(folder, platform::LockWait::atMost(std::chrono::milliseconds(100))),
                 platform::LockTimeout);
    // Far above the 100 ms asked for, so that a slow machine doesn't fail the test while an
    // unbounded wait would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_THROW(platform::FileLock::onFolder(dir.path(), platform::LockWait::atMost(std::chrono::milliseconds(10))),
                 platform::LockTimeout)
        << "the same lock as the folder's by path";
    held.release();
    // The lock is a temporary and is let go at the end of the statement. If the release had not
    // worked, this would throw LockTimeout and fail the test.
    platform::FileLock::onFolder(folder, platform::LockWait::atMost(std::chrono::milliseconds(100)));

    auto file = platform::FileLock::onFile(folder, "claim.lock", platform::LockWait::forever());
    EXPECT_EQ(modeOf(dir / "claim.lock"), 0600u);
    EXPECT_THROW(platform::FileLock::onFile(folder, "claim.lock", platform::LockWait::atMost(std::chrono::milliseconds(10))),
                 platform::LockTimeout);
    // With Open::existing a missing lock file is an error and is not created.
    EXPECT_THROW(platform::FileLock::onFile(folder, "other.lock", {}, platform::FileLock::Open::existing),
                 platform::FileError);
}

// A sandbox that refuses openat2 outright (an older container runtime's or
// a seccomp profile's answer) leaves the walk to resolve every name.
TEST(OpenFolder, ASandboxThatRefusesOpenat2StillResolvesBeneath) {
    for (int refusal : {EPERM, EACCES, ENOSYS}) {
        SCOPED_TRACE(std::strerror(refusal));
        // Needed in every round: the one before ends with the walk in force, and openat2 would
        // then not be tried, so the next refusal would go untested.
        platform::resolveBeneathBy(BeneathResolution::kernel);
        testsupport::TempDir dir;
        testsupport::TempDir outside;
        const fs::path folder = dir / "meeting";
        dir.write("meeting/meta.json", R"({"title": "Standup"})");
        dir.write("meeting/old/summary.md", "older");
        fs::create_symlink(outside.write("secret", "not yours"), folder / "notes.md");
        std::string why;
        const bool ran = testsupport::runWithCallRefused(SYS_openat2, refusal, [&] {
            platform::OpenFolder held(folder);
            ASSERT_TRUE(held);
            // The three are meta.json, old and the link notes.md; the listing includes a link that
            // can't be read through.
            EXPECT_EQ(held.entries().size(), 3u);
            EXPECT_EQ(held.read("meta.json").bytes, R"({"title": "Standup"})");
            EXPECT_EQ(platform::OpenFolder(held, "old").read("summary.md").bytes, "older");
            EXPECT_EQ(held.read("notes.md").errorNumber, EXDEV) << "a link out is still refused";
            EXPECT_EQ(held.openForWriting("old/transcribe.log", Write::append).writeAll("line\n"), 0);
        }, why);
        // The refusal can't be set up everywhere. The reason is then in why, and nothing after
        // this would mean anything.
        if (!ran) GTEST_SKIP() << why;
        // The switch is kept for the process and not just for the call that was refused.
        EXPECT_EQ(platform::beneathResolution(), BeneathResolution::walk);
        EXPECT_EQ(testsupport::readText(folder / "old/transcribe.log"), "line\n");
    }
    platform::resolveBeneathBy(BeneathResolution::kernel);
}

// A refusal of one open (a file that may not be read) is that file's answer:
// openat2 still works, and the kernel keeps resolving.
TEST(OpenFolder, ARefusalOfOneOpenLeavesTheKernelsResolution) {
    testsupport::TempDir dir;
    dir.write("meta.json", "{}");
    platform::resolveBeneathBy(BeneathResolution::kernel);
    std::string why;
    // Every openat2 beneath a folder is refused; one from the working folder goes through.
    const bool ran = testsupport::runWithCallRefused(SYS_openat2, EACCES, [&] {
        // In the test above, where every openat2 was refused, EACCES led to the walk. Here the
        // call still works from the working folder, so EACCES must come back as the answer for
        // this file.
        EXPECT_EQ(platform::readBeneath(dir.path(), "meta.json").errorNumber, EACCES);
    }, why, uint32_t(AT_FDCWD));
    if (!ran) GTEST_SKIP() << why;
    EXPECT_EQ(platform::beneathResolution(), BeneathResolution::kernel);
}

TEST(OpenFolder, FlushesThatFailSayWhy) {
    if (!testsupport::FailingSync::available()) GTEST_SKIP() << testsupport::FailingSync::reason();
    testsupport::TempDir dir;
    const fs::path notes = dir.write("notes.md", "old notes");
    platform::OpenFolder folder(dir.path());
    testsupport::FailingSync::run(
        [&] {
            // sync returns the error number, while writeAtomically below throws it; both must
            // carry the EIO of the failed flush.
            EXPECT_EQ(folder.sync(), EIO);
            EXPECT_EQ(folder.openForWriting("notes.md", Write::append).sync(), EIO);
            try {
                folder.writeAtomically("notes.md", "new notes");
                ADD_FAILURE() << "a replace whose data can't be flushed went on";
            } catch (const platform::FileError& e) {
                EXPECT_EQ(e.errorNumber(), EIO);
            }
        },
        [&](const fs::path&) { return true; });
    // The flush fails before the rename, so the old text is still in place.
    EXPECT_EQ(testsupport::readText(notes), "old notes");
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file left";
}

// What a file holds on the disk, its holes left out; where a file system
// can't tell holes apart every byte counts, so only "no more than" is sure
// of a sparse file there.
TEST(OpenFile, DataBytesLeaveOutTheHolesAndKeepThePosition) {
    testsupport::TempDir dir;
    const std::string block(64 << 10, 'd');
    dir.write("written", block);
    dir.write("hole at the end", block);
    // The file now claims 1 GiB but holds only the 64 KiB written before; the rest is a hole.
    fs::resize_file(dir / "hole at the end", uintmax_t(1) << 30);
    dir.write("hole only", "");
    fs::resize_file(dir / "hole only", uintmax_t(1) << 30);
    {
        std::fstream middle(dir / "data in the middle", std::ios::out | std::ios::binary);
        // Seeking to 512 MiB before the first write leaves a hole in front of the block, and the
        // resize below adds one behind it.
        middle.seekp(std::streamoff(512) << 20);
        middle << block;
    }
    fs::resize_file(dir / "data in the middle", uintmax_t(1) << 30);

    struct DataCase {
        const char* name;
        // The lower bound is the 65536 bytes written. The upper bound of 1 MiB leaves room for a
        // file system that keeps data in larger units, yet is far below the 1 GiB that counting
        // the holes would give.
        uint64_t atLeast, atMost;
    };
    const DataCase cases[] = {
        {"written", block.size(), block.size()},
        {"hole at the end", block.size(), (1u << 20)},
        {"hole only", 0, 0},
        {"data in the middle", block.size(), (1u << 20)},
    };
    for (const auto& c : cases) {
        // SIZE_MAX sets no practical limit, so the claimed size of 1 GiB doesn't get the file
        // refused.
        platform::OpenFile file = platform::openRegularFile(dir / c.name, SIZE_MAX);
        ASSERT_TRUE(file) << c.name;
        char first = 0;
        // Moves the position to 1. If dataBytes() moved it to the end and left it there, the
        // second readSome would return 0 and not 1.
        ASSERT_EQ(file.readSome(&first, 1), 1);
        const auto held = file.dataBytes();
        ASSERT_TRUE(held) << c.name;
        EXPECT_GE(*held, c.atLeast) << c.name;
        EXPECT_LE(*held, c.atMost) << c.name;
        // The next read goes on where the last one ended.
        char second = 'x';
        ASSERT_EQ(file.readSome(&second, 1), 1);
        EXPECT_EQ(second, first) << c.name;
    }
    // Without an open file there is no answer, which is not the same as 0, the answer for a file
    // that is one large hole.
    EXPECT_EQ(platform::OpenFile().dataBytes(), std::nullopt);
}
