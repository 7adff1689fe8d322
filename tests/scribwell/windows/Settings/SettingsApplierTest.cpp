// The settings applier against the real configuration file and its change
// notices.
#include <gtest/gtest.h>

#include <QApplication>

#include <fstream>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/windows/Settings/SettingsApplier.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using Change = SettingsApplier::Change;
using Json = nlohmann::json;

namespace {
struct Applier {
    testsupport::TempHome home;
    std::vector<Change> applied;
    int always = 0;
    std::unique_ptr<SettingsApplier> applier;

    Applier() {
        applier = std::make_unique<SettingsApplier>([this](const Change& c) { applied.push_back(c); },
                                                    [this] { ++always; });
    }
    void write(const std::string& text) {
        std::filesystem::create_directories(Config::path().parent_path());
        std::ofstream(Config::path()) << text;
    }
};
}  // namespace

TEST(SettingsApplier, ReportsEachDifferenceOnceInOrder) {
    Applier a;
    EXPECT_TRUE(a.applied.empty());
    // Nothing that it follows changed.
    ASSERT_TRUE(Config::update({"summary", "enabled"}, false));
    EXPECT_EQ(a.always, 1);
    EXPECT_TRUE(a.applied.empty());

    // Both icons in one write give one change.
    a.write(R"({"menu_bar_icon": false, "dock_icon": false})");
    a.applier->configChanged();
    ASSERT_EQ(a.applied.size(), 1u);
    EXPECT_EQ(a.applied[0].kind, Change::Kind::icons);

    a.applied.clear();
    const auto root = a.home.path() / "Meetings";
    a.write(Json{{"menu_bar_icon", true},
                 {"live_transcription", {{"enabled", true}}},
                 {"recordings_dir", "~/Meetings"},
                 {"appearance", "dark"}}
                .dump());
    a.applier->configChanged();
    ASSERT_EQ(a.applied.size(), 4u);
    EXPECT_EQ(a.applied[0], (Change{Change::Kind::liveTranscription, true, {}}));
    EXPECT_EQ(a.applied[1].kind, Change::Kind::icons);
    EXPECT_EQ(a.applied[2], (Change{Change::Kind::recordingsRoot, false, root}));
    EXPECT_EQ(a.applied[3].kind, Change::Kind::appearance);
    EXPECT_EQ(a.always, 3);
}

TEST(SettingsApplier, SpellingsOfOneFolderAndChangesUndone) {
    Applier a;
    a.write(R"({"recordings_dir": "~/Meetings"})");
    a.applier->configChanged();
    a.applied.clear();
    for (const char* spelling : {"~/./Meetings", "~/Meetings/../Meetings", "~/Meetings/"}) {
        a.write(Json{{"recordings_dir", spelling}}.dump());
        a.applier->configChanged();
        EXPECT_TRUE(a.applied.empty()) << spelling;
    }
    // Changed and changed back between two notices: nothing to report.
    a.write(R"({"recordings_dir": "~/Other"})");
    a.write(R"({"recordings_dir": "~/Meetings"})");
    a.applier->configChanged();
    EXPECT_TRUE(a.applied.empty());
}

TEST(SettingsApplier, WaitsWhileTheSettingsAreUnknown) {
    Applier a;
    a.write("{ not json");
    a.applier->configChanged();
    a.write("{ still not json");
    a.applier->configChanged();
    EXPECT_TRUE(a.applied.empty());
    EXPECT_EQ(a.always, 2);
    a.write(R"({"appearance": "light", "dock_icon": false})");
    a.applier->configChanged();
    ASSERT_EQ(a.applied.size(), 2u);
    EXPECT_EQ(a.applied[0].kind, Change::Kind::icons);
    EXPECT_EQ(a.applied[1].kind, Change::Kind::appearance);
}

TEST(SettingsApplier, StopsListeningWhenGone) {
    Applier a;
    a.applier.reset();
    ASSERT_TRUE(Config::update({"dock_icon"}, false));
    QApplication::processEvents();
    EXPECT_EQ(a.always, 0);
}
