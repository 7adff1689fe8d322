/*
 * Checks when an installed update is announced and how update checks, banners, installs and
 * relaunches behave around a recording. `Gate` builds an `AppUpdates` over a temporary desktop
 * entry, settings held in a map and an updater that only counts requests. The tests then call the
 * updater's stored delegate as the update framework would, and compare the counters, the gate's
 * state and the banner's title. `recording` and `beta` are read through callbacks, so a test
 * changes the situation by assigning them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>
#include <map>

#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Updates/UpdatedNote.h"
#include "scribwell/windows/Controls/UpdateBanner.h"
#include "scribwell/windows/Tray/AppUpdates.h"
#include "tests/support/TempDir.h"

using namespace scribwell;

namespace {
// Settings kept in memory. The functions from `view` hold a pointer to this object, so it must
// outlive them and stay where it is. A key that was not stored gives nullopt, which is not the
// same as a stored empty text.
struct Defaults {
    std::map<std::string, std::string> texts;
    bool launchedBefore = false;
    UpdatedNote::Defaults view() {
        return {[this](const std::string& k) -> std::optional<std::string> {
                    auto it = texts.find(k);
                    return it == texts.end() ? std::nullopt : std::optional(it->second);
                },
                [this](const std::string& k, const std::string& v) { texts[k] = v; },
                [this](const std::string&) { return launchedBefore; }};
    }
};

// An updater driven by the test: it records what it was asked and lets the
// test play the framework's side.
struct ScriptedUpdater final : platform::Updater {
    // Empty until `start` hands it over; the tests call its functions directly.
    Delegate delegate;
    int userChecks = 0, backgroundChecks = 0;
    void start(Delegate d) override { delegate = std::move(d); }
    bool checksForUpdates() const override { return true; }
    void checkForUpdates() override { ++userChecks; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
};

// `updates` is declared last and so destroyed first, while the settings and flags that its
// callbacks point at still exist.
struct Gate {
    testsupport::TempDir dir;
    Defaults defaults;
    // Not owned: it points into the object that `makeUpdater` gives away, and stays null if that
    // is not called.
    ScriptedUpdater* updater = nullptr;
    bool recording = false, beta = false;
    std::unique_ptr<AppUpdates> updates;

    Gate() {
        auto entry = dir.write("share/applications/scribwell.desktop",
                               "[Desktop Entry]\nName=Vesk\nX-Vesk-Version=2.1\nX-Vesk-Build=120\n");
        AppUpdates::Environment e;
        e.persistentFeatures = true;
        e.desktopEntry = entry;
        e.defaults = defaults.view();
        e.makeUpdater = [this] {
            auto u = std::make_unique<ScriptedUpdater>();
            updater = u.get();
            return u;
        };
        e.betaUpdates = [this] { return beta; };
        updates = std::make_unique<AppUpdates>(e);
        updates->isRecording = [this] { return recording; };
    }
    // Gives an empty text when no banner is up, so a comparison with a title fails instead of
    // crashing.
    QString bannerTitle() const {
        auto* panel = updates->banner().panel();
        if (!panel) return {};
        return panel->findChild<QLabel*>("update-banner.title")->text();
    }
    // Plays the framework's report that a version is downloaded and ready. The install callback
    // keeps the pointer `installs`, so the counter must live as long as the callback can still be
    // called.
    void download(const std::string& version, int* installs) {
        updater->delegate.willInstallOnQuit({version}, [installs] { ++*installs; });
    }
};
}  // namespace

// The stored build must be a number below the running one: 119 before 120 announces 2.1, while 120
// and 121 announce nothing. "+119" is read as 119; "abc", an empty text or a running build "12a"
// announce nothing. With no stored build, the launched-before flag decides. The last case needs a
// comparison wider than 32 bits, as 1001772409600 doesn't fit in them.
TEST(UpdatedNote, AnnouncesOnlyAFirstLaunchAfterAnUpdate) {
    struct Case {
        std::optional<std::string> stored;
        bool launchedBefore;
        std::string build;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {"119", false, "120", "2.1"}, {"120", false, "120", std::nullopt}, {"121", false, "120", std::nullopt},
        {"abc", false, "120", std::nullopt}, {"", false, "120", std::nullopt}, {"+119", false, "120", "2.1"},
        {"119", false, "12a", std::nullopt}, {std::nullopt, false, "120", std::nullopt}, {std::nullopt, true, "120", "2.1"},
        // A build once numbered by its count of commits, then one numbered
        // by its source's time (cmake/DesktopEntry.cmake).
        {"10000779", false, "1001772409600", "2.1"},
    };
    for (const auto& c : cases) {
        Defaults d;
        // Without a stored build the key stays absent, so the case differs from the one with an
        // empty text.
        if (c.stored) d.texts[UpdatedNote::lastRunBuildKey] = *c.stored;
        d.launchedBefore = c.launchedBefore;
        EXPECT_EQ(UpdatedNote::versionJustInstalled("2.1", c.build, d.view()), c.answer) << c.stored.value_or("none");
        // The same call must also store the running build, whatever it answered, even for "12a".
        // The check therefore comes after it.
        EXPECT_EQ(d.texts[UpdatedNote::lastRunBuildKey], c.build);
    }
}

TEST(AppUpdates, HoldsUpdatesBackWhileARecordingRuns) {
    Gate g;
    ASSERT_NE(g.updater, nullptr);
    EXPECT_TRUE(g.updates->available());
    EXPECT_EQ(g.updates->takeJustInstalled(), std::nullopt);  // a first launch without the updater's flag

    // Checks: only a background one is refused, and only while recording.
    EXPECT_FALSE(g.updater->delegate.mayCheck(platform::Updater::CheckKind::background));
    // The same question is asked again with only this flag changed, so the refusal can come from
    // nothing else.
    g.recording = true;
    auto refusal = g.updater->delegate.mayCheck(platform::Updater::CheckKind::background);
    // Stops the test here, because the next lines read through the optional.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->domain, "veskapp.scribwell.updates");
    EXPECT_EQ(refusal->code, 1);
    EXPECT_EQ(refusal->description, "scribwell is recording; the update check can wait.");
    EXPECT_FALSE(g.updater->delegate.mayCheck(platform::Updater::CheckKind::userInitiated));

    // Downloaded during a recording: no banner until it ends, then once.
    std::vector<std::string> ready;
    g.updates->onReady = [&](const std::string& v) { ready.push_back(v); };
    int installs = 0;
    g.download("2.2", &installs);
    // The listener hears of the version at once, even during the recording; only the banner is
    // held back, and `announcementOwed` remembers it.
    EXPECT_EQ(ready, std::vector<std::string>{"2.2"});
    EXPECT_EQ(g.updates->banner().panel(), nullptr);
    EXPECT_TRUE(g.updates->gate().announcementOwed);
    EXPECT_TRUE(g.updates->reminding());

    // The menu's item during the recording: the waiting card, no install.
    g.updates->checkOrInstall();
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(g.bannerTitle(), "The update will wait");

    // The flag is cleared before the call, because `AppUpdates` reads it through `isRecording` and
    // would otherwise still see a recording.
    g.recording = false;
    g.updates->recordingDidFinish();
    EXPECT_EQ(g.bannerTitle(), "Version 2.2 is ready");
    EXPECT_FALSE(g.updates->gate().announcementOwed);
    // The same request that only showed the waiting card above now runs the install callback,
    // once.
    g.updates->checkOrInstall();
    EXPECT_EQ(installs, 1);

    // A relaunch asked for during a recording waits for its end.
    g.recording = true;
    int relaunches = 0;
    // True means that the relaunch is put off and its callback kept; the count reaches 1 only
    // after `recordingDidFinish`.
    EXPECT_TRUE(g.updater->delegate.shouldPostponeRelaunch({"2.2"}, [&] { ++relaunches; }));
    // Any banner still up is closed here, so the null panel below shows that the end of the
    // recording ran the relaunch without putting up another.
    g.updates->closeBannerOwingAnnouncement(0);
    g.recording = false;
    g.updates->recordingDidFinish();
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(g.updates->banner().panel(), nullptr);
    // With no recording the answer is false and the callback is left alone, so the count stays at
    // 1.
    EXPECT_FALSE(g.updater->delegate.shouldPostponeRelaunch({"2.2"}, [&] { ++relaunches; }));
    EXPECT_EQ(relaunches, 1);
}

// With no update downloaded, the menu's request becomes a check by the user. Switching beta on
// causes one background check; a second notice of a changed configuration, with beta still on,
// must not cause another.
TEST(AppUpdates, ChecksOnceWhenBetaIsSwitchedOn) {
    Gate g;
    EXPECT_EQ(g.updater->delegate.allowedChannels(), std::set<std::string>{});
    g.updates->checkOrInstall();
    EXPECT_EQ(g.updater->userChecks, 1);
    g.beta = true;
    NotificationCenter::defaultCenter().post("scribwell.config.didChange");
    // The reaction may need turns of the event loop, so the test waits for it instead of looking
    // at once.
    ASSERT_TRUE(testbus::waitUntil([&] { return g.updater->backgroundChecks == 1; }));
    NotificationCenter::defaultCenter().post("scribwell.config.didChange");
    // Gives a wrong second check the chance to happen before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(g.updater->backgroundChecks, 1);
    EXPECT_EQ(g.updater->delegate.allowedChannels(), std::set<std::string>{"beta"});
}

TEST(AppUpdates, TheNullUpdaterOffersNothingAndAnOldBuildIsAnnounced) {
    testsupport::TempDir dir;
    Defaults defaults;
    // Below the entry's build 120, so this launch counts as the first after an update.
    defaults.texts[UpdatedNote::lastRunBuildKey] = "119";
    AppUpdates::Environment e;
    e.persistentFeatures = true;
    e.desktopEntry = dir.write("scribwell.desktop", "[Desktop Entry]\nX-Vesk-Version=2.1\nX-Vesk-Build=120\n");
    e.defaults = defaults.view();
    e.makeUpdater = [] { return platform::Updater::standard(); };
    e.betaUpdates = [] { return false; };
    AppUpdates updates(e);
    EXPECT_FALSE(updates.available());
    EXPECT_EQ(updates.takeJustInstalled(), std::optional<std::string>("2.1"));
    // Taking the version also clears it, so the update is announced once.
    EXPECT_EQ(updates.takeJustInstalled(), std::nullopt);
    updates.showUpdated("2.1");
    ASSERT_NE(updates.banner().panel(), nullptr);
    screenshots::saveBothLooks(updates.banner().panel(), "update-banner-updated");

    // Outside an installation nothing runs at all.
    AppUpdates none(AppUpdates::Environment{});
    EXPECT_EQ(none.controller(), nullptr);
    EXPECT_FALSE(none.available());
    // Passes by returning: with no controller the request must do nothing.
    none.checkOrInstall();
}
