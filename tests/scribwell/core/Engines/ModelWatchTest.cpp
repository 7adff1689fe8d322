// The watch of model files a user puts in place: a file is judged only once
// it is whole (closed after writing or moved in, and held open for writing
// by no one), however long its copy stalls; a good one is announced once, a
// bad one is set aside and announced, and a check that cannot run is not
// asked again for the same file. A check that counts its calls stands in
// for whisper.cpp's.
#include "scribwell/core/Engines/ModelWatch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/dispatch/Tasks.h"
#include "tests/scribwell/core/Engines/StalledCopy.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/support/TempDir.h"

using scribwell::ModelWatch;
using scribwell::VerifiedModelStore;
namespace fs = std::filesystem;

namespace {

using Event = ModelWatch::Event;
using Heard = std::vector<std::pair<std::string, Event>>;
constexpr auto unchecked = VerifiedModelStore::State::Kind::unchecked;
constexpr auto ready = VerifiedModelStore::State::Kind::ready;

// A store whose check passes a whole model (one that starts with "good" and
// ends with a full stop), refuses one that starts with "bad" or is cut
// short, and can't tell about any other.
struct Place {
    testsupport::TempDir dir;
    VerifiedModelStore store;
    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
    explicit Place(const std::string& folder = "models")
        : store(dir / folder, {"m", "model.bin", "main", "http://127.0.0.1:1/model.bin", 0, ""}) {
        store.setCheck([checks = checks](const fs::path& file, std::stop_token) {
            ++*checks;
            const std::string text = testsupport::readText(file);
            if (text.starts_with("good") && text.ends_with(".")) return;
            if (text.starts_with("good") || text.starts_with("bad")) throw std::runtime_error("not a model");
            throw VerifiedModelStore::CheckUnavailable("the checker is not installed");
        });
    }
    void write(const std::string& text) {
        fs::create_directories(store.directory());
        std::ofstream(store.modelFile(), std::ios::binary | std::ios::trunc) << text;
    }
    // Written beside it, then moved into place whole.
    void moveIn(const std::string& text) {
        fs::create_directories(store.directory());
        const fs::path copy = store.directory() / "copy.tmp";
        std::ofstream(copy, std::ios::binary) << text;
        fs::rename(copy, store.modelFile());
    }
};

struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    Heard events;
    ModelWatch::Handler handler() {
        return [this](const std::string& engine, Event event) {
            std::lock_guard lock(mutex);
            events.emplace_back(engine, event);
            changed.notify_all();
        };
    }
    Heard now() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() >= count; });
    }
};

TEST(ModelWatch, AFileIsJudgedOnlyOnceWholeAndEachOutcomeIsToldOnce) {
    Place place;
    Told told;
    fs::create_directories(place.store.directory());
    ModelWatch watch({{"whisper", place.store}}, told.handler(), false);
    watch.look();  // nothing there yet

    // Copied in by another process that stalls halfway with the file open:
    // however often it is looked at, and however long the pause, the half
    // is not judged (it would not load) and stays where it is.
    const fs::path source = place.dir / "source";
    std::ofstream(source, std::ios::binary) << "good model, whole.";
    {
        testsupport::StalledCopy copy(source, place.store.modelFile(), 6);
        for (int i = 0; i < 4; ++i) watch.look();
        EXPECT_EQ(place.checks->load(), 0);
        EXPECT_EQ(place.store.state().kind, unchecked);
        EXPECT_EQ(testsupport::readText(place.store.modelFile()), "good m");
        // Whole once the copy has closed it: checked, used, and told once.
        ASSERT_TRUE(copy.finish());
    }
    watch.look();
    EXPECT_EQ(place.checks->load(), 1);
    EXPECT_EQ(place.store.state().kind, ready);
    watch.look();
    EXPECT_EQ(told.now(), (Heard{{"whisper", Event::ready}}));

    // Moved over it by a writer that still holds it open: left alone until
    // it is closed; then, not the file checked, set aside without loading it.
    {
        const fs::path copy = place.store.directory() / "copy.tmp";
        std::ofstream held(copy, std::ios::binary);
        held << "good, but another." << std::flush;
        fs::rename(copy, place.store.modelFile());
        for (int i = 0; i < 3; ++i) watch.look();
        EXPECT_EQ(told.now().size(), 1u);
        EXPECT_EQ(testsupport::readText(place.store.modelFile()), "good, but another.");
    }
    watch.look();
    EXPECT_EQ(told.now().back(), (std::pair<std::string, Event>{"whisper", Event::refused}));
    EXPECT_FALSE(fs::exists(place.store.modelFile()));
    EXPECT_EQ(testsupport::readText(place.store.setAsideFile().value().file), "good, but another.");
    EXPECT_EQ(place.checks->load(), 1);

    // Moved into place, one that doesn't load: checked, set aside, told.
    place.moveIn("bad model.");
    watch.look();
    EXPECT_EQ(place.checks->load(), 2);
    EXPECT_EQ(told.now().back(), (std::pair<std::string, Event>{"whisper", Event::refused}));
    EXPECT_FALSE(fs::exists(place.store.modelFile()));

    // A check that can't run says nothing against the file, and is not
    // asked again until the file is written again.
    place.write("what is this");
    for (int i = 0; i < 4; ++i) watch.look();
    EXPECT_EQ(place.checks->load(), 3);
    EXPECT_TRUE(fs::exists(place.store.modelFile()));
    place.write("good again.");
    watch.look();
    EXPECT_EQ(place.checks->load(), 4);
    EXPECT_EQ(told.now(), (Heard{{"whisper", Event::ready},
                                 {"whisper", Event::refused},
                                 {"whisper", Event::refused},
                                 {"whisper", Event::ready}}));
}

// Checked by someone else (Settings, doctor, a download), a model that
// became ready is told all the same; one ready from the start is not; one
// put in place while nothing watched is judged at the first look and told,
// and one whose writer still holds it then is judged once it is closed;
// one written through a mapping is judged once the mapping is gone, not
// when its descriptor is closed.
TEST(ModelWatch, AModelCheckedElsewhereOrPutInPlaceBeforeTheWatchIsTold) {
    Place ready, later, before, held, mapped;
    fs::create_directories(mapped.store.directory());
    ready.write("good model.");
    ready.store.installedModel();
    before.write("good model.");
    fs::create_directories(held.store.directory());
    auto writer = std::make_unique<std::ofstream>(held.store.modelFile(), std::ios::binary);
    *writer << "good model." << std::flush;
    Told told;
    ModelWatch watch({{"whisper", ready.store}, {"gigaam", later.store}, {"before", before.store}, {"held", held.store},
                      {"mapped", mapped.store}},
                     told.handler(), false);
    watch.look();
    EXPECT_EQ(told.now(), (Heard{{"before", Event::ready}}));
    later.write("good model.");
    later.store.installedModel();
    watch.look();
    watch.look();
    EXPECT_EQ(told.now(), (Heard{{"before", Event::ready}, {"gigaam", Event::ready}}));
    EXPECT_EQ(ready.checks->load(), 1);  // only the first use checked it
    EXPECT_EQ(before.checks->load(), 1);

    // Nor does any other use judge a file still being written.
    EXPECT_THROW(held.store.installedModel(), VerifiedModelStore::CheckUnavailable);
    EXPECT_EQ(held.checks->load(), 0);
    EXPECT_EQ(held.store.state().kind, unchecked);
    writer.reset();
    watch.look();
    EXPECT_EQ(told.now().back(), (std::pair<std::string, Event>{"held", Event::ready}));
    EXPECT_EQ(held.checks->load(), 1);

    // Its descriptor closed first, the file is still written through the
    // mapping: the close is no sign that it is whole.
    const std::string text = "good model.";
    const int fd = ::open(mapped.store.modelFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(text.size())), 0);
    void* map = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    ::close(fd);
    for (int i = 0; i < 3; ++i) watch.look();
    std::memcpy(map, text.data(), text.size());
    EXPECT_EQ(mapped.checks->load(), 0);
    ::munmap(map, text.size());
    watch.look();
    EXPECT_EQ(mapped.checks->load(), 1);
    EXPECT_EQ(told.now().back(), (std::pair<std::string, Event>{"mapped", Event::ready}));
}

// Its own thread finds a model moved into a folder made after the watch
// started, and again after that folder was removed and made anew; a check in
// progress ends with the watch.
TEST(ModelWatch, ItsThreadFindsAModelInAFolderMadeLaterAndStopsWithTheWatch) {
    Place place("not yet/models");
    Told told;
    auto watch = std::make_unique<ModelWatch>(std::vector<ModelWatch::Watched>{{"whisper", place.store}}, told.handler());
    place.moveIn("good model.");
    ASSERT_TRUE(told.waitFor(1));
    EXPECT_EQ(told.now(), (Heard{{"whisper", Event::ready}}));
    fs::remove_all(place.dir / "not yet");
    place.moveIn("good model, another.");
    ASSERT_TRUE(told.waitFor(2));
    EXPECT_EQ(told.now(), (Heard{{"whisper", Event::ready}, {"whisper", Event::ready}}));
    EXPECT_EQ(place.checks->load(), 2);

    // A check that never ends on its own is cancelled when the watch goes.
    Place stuck;
    auto started = std::make_shared<std::promise<void>>();
    auto checking = started->get_future();
    stuck.store.setCheck([started](const fs::path&, std::stop_token stop) {
        started->set_value();
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
        throw platform::CancelledError();
    });
    stuck.write("good model.");
    watch = std::make_unique<ModelWatch>(std::vector<ModelWatch::Watched>{{"whisper", stuck.store}}, told.handler());
    ASSERT_EQ(checking.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    watch.reset();  // returns: the check was cancelled
    EXPECT_EQ(stuck.store.state().kind, unchecked);
    EXPECT_TRUE(fs::exists(stuck.store.modelFile()));
}

// A model cut short whose writer closed it is still arriving at first; once
// it has stayed the same through the store's quiet period, the watch's own
// thread judges it again by itself and tells it incomplete, leaving it in
// place. Put in place whole afterwards, it is judged anew and ready.
TEST(ModelWatch, AModelCutShortThatStaysSoIsToldIncompleteOnceItsQuietPeriodIsOver) {
    Place place;
    place.store.setCheck([checks = place.checks](const fs::path&, std::stop_token) { ++*checks; });
    place.store.setSettledAfter(std::chrono::milliseconds(1500));
    const fs::path whole = place.dir / "whole.bin";
    testsupport::writeTinyWhisperModel(whole);
    const std::string model = testsupport::readText(whole);
    Told told;
    ModelWatch watch({{"whisper", place.store}}, told.handler());
    place.write(model.substr(0, model.size() / 2));  // written and closed
    ASSERT_TRUE(told.waitFor(1));
    EXPECT_EQ(told.now(), (Heard{{"whisper", Event::incomplete}}));
    EXPECT_EQ(place.checks->load(), 0);
    EXPECT_EQ(fs::file_size(place.store.modelFile()), model.size() / 2);
    try {
        place.store.installedModel();
        ADD_FAILURE() << "an incomplete model was judged";
    } catch (const VerifiedModelStore::CutShort& e) {
        EXPECT_TRUE(e.incomplete()) << e.what();
    }

    place.moveIn(model);
    ASSERT_TRUE(told.waitFor(2));
    EXPECT_EQ(told.now(), (Heard{{"whisper", Event::incomplete}, {"whisper", Event::ready}}));
    EXPECT_EQ(place.checks->load(), 1);
}

}  // namespace
