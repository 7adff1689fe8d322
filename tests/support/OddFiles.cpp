/*
 * Puts awkward things under a file's name and keeps a reader that hangs on one from hanging the
 * tests. placeOddFile builds the kinds listed by oddFiles; finishesWithin runs the read on a
 * second thread, while PipeWatchdog leaves it where it is and watches from a thread instead. Both,
 * once the time is over, call releasePipes again and again until the work is done, since opening a
 * pipe blocks until its other end is opened too.
 */
#include "tests/support/OddFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

const std::vector<OddFile>& oddFiles() {
    static const std::vector<OddFile> all = {
        {OddFile::Kind::fifo, "named pipe"},          {OddFile::Kind::device, "link to a device"},
        {OddFile::Kind::linkOut, "link out"},         {OddFile::Kind::linkToFifo, "link to a pipe"},
        {OddFile::Kind::folder, "folder"},            {OddFile::Kind::oversized, "oversized file"},
    };
    return all;
}

void placeOddFile(const OddFile& odd, const fs::path& dir, const std::string& name, const fs::path& outside,
                  uintmax_t oversize, const std::string& outsideText) {
    const fs::path at = dir / name;
    std::error_code ec;
    // This takes away a link itself and not what it leads to, so a target made for an earlier case
    // stays in `outside`.
    fs::remove_all(at, ec);
    fs::create_directories(at.parent_path());
    fs::create_directories(outside);
    switch (odd.kind) {
    case OddFile::Kind::fifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
        break;
    case OddFile::Kind::device:
        fs::create_symlink("/dev/zero", at);
        break;
    case OddFile::Kind::linkOut: {
        const fs::path target = outside / ("outside-" + at.filename().string());
        std::ofstream(target) << outsideText;
        fs::create_symlink(target, at);
        break;
    }
    case OddFile::Kind::linkToFifo: {
        const fs::path target = outside / ("pipe-" + at.filename().string());
        // mkfifo fails on a name that exists, so the pipe of an earlier call with the same name
        // has to go first.
        fs::remove(target, ec);
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0) << target;
        fs::create_symlink(target, at);
        break;
    }
    case OddFile::Kind::folder:
        fs::create_directories(at);
        break;
    case OddFile::Kind::oversized:
        std::ofstream(at) << "";
        // Growing the empty file writes no data: the default of 64 << 20 gives a length of
        // 67108864 bytes that reads as zeros.
        fs::resize_file(at, oversize);
        break;
    }
}

namespace {
void releasePipes(const fs::path& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // symlink_status doesn't follow links, so a link to a pipe is passed over: the folder
        // holding the pipe itself must be among those given.
        if (!fs::is_fifo(it->symlink_status(e))) continue;
        // A writer for a reader stuck opening it, a reader for a writer.
        if (int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
        if (int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    }
}
}  // namespace

bool finishesWithin(std::chrono::milliseconds bound, const std::function<void()>& work,
                    const std::vector<fs::path>& pipes) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(bound) == std::future_status::ready) {
        // get also throws here whatever `work` threw, so a failure inside it reaches the caller.
        done.get();
        return true;
    }
    ADD_FAILURE() << "still running after " << bound.count() << " ms";
    // A reader stuck opening a pipe goes on once a writer appears, and a
    // writer once a reader does; keep offering both until it has.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        for (const auto& folder : pipes) releasePipes(folder);
    done.get();
    return false;
}

std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

PipeWatchdog::PipeWatchdog(std::chrono::milliseconds bound, std::vector<fs::path> pipes) {
    thread_ = std::thread([this, bound, pipes = std::move(pipes)] {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done_) return;
        expired_ = true;
        while (!done_) {
            for (const auto& folder : pipes) releasePipes(folder);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

PipeWatchdog::~PipeWatchdog() {
    // The flag must be set before the join, as both loops of the thread end only on it once the
    // time is over.
    done_ = true;
    thread_.join();
}

}  // namespace testsupport
