// What the watch of a few folders tells: files closed after writing or moved
// in, entries made and removed, and folders that come into view, whenever
// they are made.
#include "platform/fs/FolderWatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::FolderWatch;
using Kind = FolderWatch::Change::Kind;

namespace {

std::vector<FolderWatch::Change> changes(FolderWatch& watch, std::initializer_list<Kind> kinds) {
    std::vector<FolderWatch::Change> kept;
    for (auto& change : watch.changes())
        if (std::find(kinds.begin(), kinds.end(), change.kind) != kinds.end()) kept.push_back(change);
    return kept;
}

TEST(FolderWatch, TellsWholeFilesAndFoldersThatComeIntoViewWheneverTheyAreMade) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "here");
    FolderWatch watch({dir / "here", dir / "later/models/"});
    ASSERT_TRUE(watch.watching());
    EXPECT_EQ(watch.changes(), (std::vector<FolderWatch::Change>{{Kind::appeared, 0, {}}}));

    // A file being written is made, not whole, until its writer closes it.
    {
        std::ofstream writing(dir / "here/model.bin", std::ios::binary);
        writing << "half" << std::flush;
        EXPECT_EQ(watch.changes(), (std::vector<FolderWatch::Change>{{Kind::other, 0, "model.bin"}}));
        writing << " and the rest" << std::flush;
        EXPECT_TRUE(watch.changes().empty());
    }
    EXPECT_EQ(watch.changes(), (std::vector<FolderWatch::Change>{{Kind::whole, 0, "model.bin"}}));
    // Moved in is whole; moved out and removed are told as they are.
    std::ofstream(dir / "elsewhere.bin") << "a model";
    fs::rename(dir / "elsewhere.bin", dir / "here/moved.bin");
    fs::rename(dir / "here/model.bin", dir / "gone.bin");
    fs::remove(dir / "here/moved.bin");
    EXPECT_EQ(watch.changes(), (std::vector<FolderWatch::Change>{{Kind::whole, 0, "moved.bin"},
                                                                 {Kind::other, 0, "model.bin"},
                                                                 {Kind::other, 0, "moved.bin"}}));

    // Links are made whole: nothing is written through their names.
    std::ofstream(dir / "stick.bin") << "a model";
    fs::create_symlink(dir / "stick.bin", dir / "here/linked.bin");
    fs::create_hard_link(dir / "stick.bin", dir / "here/named.bin");
    EXPECT_EQ(watch.changes(), (std::vector<FolderWatch::Change>{{Kind::whole, 0, "linked.bin"},
                                                                 {Kind::whole, 0, "named.bin"}}));

    // A folder two levels below what is there: in view once it is made, and
    // its files told from then on.
    fs::create_directories(dir / "later/models");
    EXPECT_EQ(changes(watch, {Kind::appeared}), (std::vector<FolderWatch::Change>{{Kind::appeared, 1, {}}}));
    std::ofstream(dir / "later/models/a.bin") << "a model";
    EXPECT_EQ(changes(watch, {Kind::whole}), (std::vector<FolderWatch::Change>{{Kind::whole, 1, "a.bin"}}));

    // Removed and made again (with a file already in it): in view again.
    fs::remove_all(dir / "later");
    EXPECT_TRUE(changes(watch, {Kind::appeared, Kind::whole}).empty());
    dir.write("later/models/b.bin", "another");
    EXPECT_EQ(changes(watch, {Kind::appeared}), (std::vector<FolderWatch::Change>{{Kind::appeared, 1, {}}}));
    std::ofstream(dir / "later/models/c.bin") << "one more";
    EXPECT_EQ(changes(watch, {Kind::whole}), (std::vector<FolderWatch::Change>{{Kind::whole, 1, "c.bin"}}));

    // Moved away, the folder is out of view; what takes its name is watched.
    fs::rename(dir / "here", dir / "away");
    fs::create_directories(dir / "here");
    EXPECT_EQ(changes(watch, {Kind::appeared}), (std::vector<FolderWatch::Change>{{Kind::appeared, 0, {}}}));
    std::ofstream(dir / "away/d.bin") << "not watched";
    std::ofstream(dir / "here/e.bin") << "watched";
    EXPECT_EQ(changes(watch, {Kind::whole}), (std::vector<FolderWatch::Change>{{Kind::whole, 0, "e.bin"}}));
}

TEST(FolderWatch, AWaitEndsOnAChangeOnAStopAndAfterItsTime) {
    testsupport::TempDir dir;
    FolderWatch watch({dir.path()});
    watch.changes();
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] { watch.wait(stop.get_token()); });
    std::ofstream(dir / "model.bin") << "a model";
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(watch.changes().empty());

    waited = std::async(std::launch::async, [&] { watch.wait(stop.get_token()); });
    stop.request_stop();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // With nothing happening and no stop, a bounded wait ends by itself.
    watch.wait({}, std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.changes().empty());
}

}  // namespace
