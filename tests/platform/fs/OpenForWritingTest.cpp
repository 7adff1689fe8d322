// Whether a file is still held open for writing, on the file systems users
// keep their files on.
#include "platform/fs/OpenForWriting.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(OpenForWriting, TellsAWriterThatStillHoldsTheFileFromOneThatClosedIt) {
    testsupport::TempDir here;
    std::vector<std::unique_ptr<testsupport::SmallDisk>> disks;
    for (auto kind : {testsupport::SmallDisk::Kind::tmpfs, testsupport::SmallDisk::Kind::btrfs})
        disks.push_back(std::make_unique<testsupport::SmallDisk>(16 << 20, kind));
    std::vector<std::pair<std::string, fs::path>> places{{"this machine's temporary folder", here.path()}};
    for (const auto& disk : disks) {
        if (disk->mounted())
            places.emplace_back(disk->kindName(), disk->path());
        else
            std::cerr << disk->kindName() << " not tried: " << disk->reason() << "\n";
    }
    for (const auto& [name, folder] : places) {
        SCOPED_TRACE(name);
        const fs::path file = folder / "model.bin";
        const int writer = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "half", 4), 4);
        EXPECT_EQ(platform::heldOpenForWriting(file), true);
        ::close(writer);
        EXPECT_EQ(platform::heldOpenForWriting(file), false);

        // Readers don't count.
        const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(platform::heldOpenForWriting(file), false);
        ::close(reader);

        // Mapped shared and writable, it is still being written after its
        // descriptor is closed.
        const int mapper = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        void* mapped = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, mapper, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        ::close(mapper);
        EXPECT_EQ(platform::heldOpenForWriting(file), true);
        ::munmap(mapped, 4);
        EXPECT_EQ(platform::heldOpenForWriting(file), false);

        // Nothing to tell of what is not a regular file.
        EXPECT_EQ(platform::heldOpenForWriting(folder / "missing"), std::nullopt);
        EXPECT_EQ(platform::heldOpenForWriting(folder), std::nullopt);
        fs::remove(file);
    }
}

// Another process's writer, and this one's, are told both by the lease and
// by the search through the processes' open files (what is left where no
// lease can be had).
TEST(OpenForWriting, TellsAnotherProcesssWriterByLeaseAndByItsOpenFiles) {
    testsupport::TempDir dir;
    const fs::path file = dir.write("model.bin", "half");
    using Tell = std::optional<bool> (*)(const fs::path&) noexcept;
    const std::vector<std::pair<std::string, Tell>> ways{
        {"by lease", platform::heldOpenForWriting}, {"by open files", platform::heldOpenForWritingByProcessesSeen}};

    int opened[2], letGo[2];
    ASSERT_EQ(::pipe2(opened, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(letGo, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only what is safe after a fork: open, write, wait for the word.
        ::close(letGo[1]);
        ::close(opened[0]);
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        char c = fd >= 0 ? 'y' : 'n';
        if (::write(opened[1], &c, 1) != 1) ::_exit(1);
        while (::read(letGo[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(opened[1]);
    ::close(letGo[0]);
    char heard = 0;
    ASSERT_EQ(::read(opened[0], &heard, 1), 1);
    ASSERT_EQ(heard, 'y');
    for (const auto& [name, tell] : ways) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tell(file), true);
    }
    ::close(letGo[1]);  // the child ends
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(opened[0]);

    for (const auto& [name, tell] : ways) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tell(file), false);
        const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(tell(file), false);
        const int writer = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(tell(file), true);
        ::close(writer);
        ::close(reader);
        EXPECT_EQ(tell(file), false);
        EXPECT_EQ(tell(dir / "missing"), std::nullopt);
        EXPECT_EQ(tell(dir.path()), std::nullopt);
    }
}

}  // namespace
