// The watch of model files a user puts in place: a file is judged only once
// it has stopped growing, a good one is announced once, a bad one is set
// aside and announced, and a check that cannot run is not asked again for
// the same file. A check that counts its calls stands in for whisper.cpp's.
#include "scribwell/core/Engines/ModelWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/dispatch/Tasks.h"
#include "tests/support/TempDir.h"

using scribwell::ModelWatch;
using scribwell::VerifiedModelStore;
namespace fs = std::filesystem;

namespace {

using Event = ModelWatch::Event;

// A store whose check passes a file that starts with "good", refuses one
// that starts with "bad", and can't tell about any other.
struct Place {
    testsupport::TempDir dir;
    VerifiedModelStore store{dir.path(), {"m", "model.bin", "main", "http://127.0.0.1:1/model.bin", 0, ""}};
    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
    Place() {
        store.setCheck([checks = checks](const fs::path& file, std::stop_token) {
            ++*checks;
            std::ifstream in(file);
            std::string head(4, '\0');
            in.read(head.data(), 4);
            if (head == "good") return;
            if (head.starts_with("bad")) throw std::runtime_error("not a model");
            throw VerifiedModelStore::CheckUnavailable("the checker is not installed");
        });
    }
    void write(const std::string& text, std::ios::openmode mode = std::ios::trunc) {
        std::ofstream(store.modelFile(), std::ios::binary | mode) << text;
    }
};

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Event>> events;
    ModelWatch::Handler handler() {
        return [this](const std::string& engine, Event event) {
            std::lock_guard lock(mutex);
            events.emplace_back(engine, event);
            changed.notify_all();
        };
    }
    std::vector<std::pair<std::string, Event>> now() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= count; });
    }
};

TEST(ModelWatch, AFileIsJudgedOnceItStopsGrowingAndEachOutcomeIsToldOnce) {
    Place place;
    Heard heard;
    ModelWatch watch({{"whisper", place.store}}, heard.handler(), std::nullopt);
    watch.look();  // nothing there yet

    // Copied in a piece at a time: not judged while it grows.
    place.write("goo");
    watch.look();
    place.write("d model", std::ios::app);
    watch.look();
    EXPECT_EQ(place.checks->load(), 0);
    // Looked the same twice: checked, used, and told once.
    watch.look();
    EXPECT_EQ(place.checks->load(), 1);
    EXPECT_EQ(place.store.state().kind, VerifiedModelStore::State::Kind::ready);
    watch.look();
    EXPECT_EQ(heard.now(), (std::vector<std::pair<std::string, Event>>{{"whisper", Event::ready}}));

    // Replaced by another file: not the one checked, so it is set aside
    // without loading it, and told.
    place.write("good, but another");
    watch.look();
    watch.look();
    EXPECT_EQ(heard.now().back(), (std::pair<std::string, Event>{"whisper", Event::refused}));
    EXPECT_FALSE(fs::exists(place.store.modelFile()));
    EXPECT_EQ(place.store.setAsideFile().value().file, place.store.rejectedFile());
    EXPECT_EQ(place.checks->load(), 1);

    // One that doesn't load: checked, set aside, told.
    place.write("bad model");
    watch.look();
    watch.look();
    EXPECT_EQ(place.checks->load(), 2);
    EXPECT_EQ(heard.now().back(), (std::pair<std::string, Event>{"whisper", Event::refused}));
    EXPECT_FALSE(fs::exists(place.store.modelFile()));

    // A check that can't run says nothing against the file, and is not
    // asked again until the file changes.
    place.write("what is this");
    for (int i = 0; i < 4; ++i) watch.look();
    EXPECT_EQ(place.checks->load(), 3);
    EXPECT_TRUE(fs::exists(place.store.modelFile()));
    place.write("good again");
    watch.look();
    EXPECT_EQ(place.checks->load(), 3);  // changed: seen once more first
    watch.look();
    EXPECT_EQ(place.checks->load(), 4);
    EXPECT_EQ(heard.now(), (std::vector<std::pair<std::string, Event>>{{"whisper", Event::ready},
                                                                       {"whisper", Event::refused},
                                                                       {"whisper", Event::refused},
                                                                       {"whisper", Event::ready}}));
}

// Checked by someone else (Settings, doctor, a download), a model that
// became ready is told all the same; one ready from the start is not.
TEST(ModelWatch, AModelCheckedElsewhereIsToldAndOneReadyFromTheStartIsNot) {
    Place ready, later;
    ready.write("good model");
    ready.store.installedModel();
    Heard heard;
    ModelWatch watch({{"whisper", ready.store}, {"gigaam", later.store}}, heard.handler(), std::nullopt);
    watch.look();
    later.write("good model");
    later.store.installedModel();
    watch.look();
    watch.look();
    EXPECT_EQ(heard.now(), (std::vector<std::pair<std::string, Event>>{{"gigaam", Event::ready}}));
    EXPECT_EQ(ready.checks->load(), 1);  // only the first use checked it
}

// Its own thread looks by itself, and a check in progress ends with the watch.
TEST(ModelWatch, ItsThreadFindsAModelPutInPlaceAndStopsWithTheWatch) {
    Place place;
    Heard heard;
    auto watch = std::make_unique<ModelWatch>(std::vector<ModelWatch::Watched>{{"whisper", place.store}}, heard.handler(),
                                              std::chrono::milliseconds(20));
    const fs::path copy = place.dir / "copy.tmp";
    std::ofstream(copy, std::ios::binary) << "good model";
    fs::rename(copy, place.store.modelFile());  // moved into place whole
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(heard.now(), (std::vector<std::pair<std::string, Event>>{{"whisper", Event::ready}}));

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
    stuck.write("good model");
    watch = std::make_unique<ModelWatch>(std::vector<ModelWatch::Watched>{{"whisper", stuck.store}}, heard.handler(),
                                         std::chrono::milliseconds(20));
    ASSERT_EQ(checking.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    watch.reset();  // returns: the check was cancelled
    EXPECT_EQ(stuck.store.state().kind, VerifiedModelStore::State::Kind::unchecked);
    EXPECT_TRUE(fs::exists(stuck.store.modelFile()));
}

}  // namespace
