// A meeting's length is one length wherever it shows: its row in the list,
// its page's header, its player, `sessions` and MCP all tell the length of
// the audio it plays, rounded down alike, though its record says more.
#include <gtest/gtest.h>

#include <QLabel>

#include "Fixtures.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/Companion/MeetingLibrary.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/RecordingsWindow/MeetingDetailActions.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

struct ShortMeeting {
    testsupport::TempHome home;
    interface_language::Scope english{InterfaceLanguage::english};
    fs::path root = home.path() / "Recordings";
    fs::path dir;

    // The record's span is `recorded` seconds; its tracks are shorter and
    // of different lengths, the system track starting 1.5 s in.
    ShortMeeting(double recorded, double mic, double system) {
        fixtures::soundServer();
        fs::create_directories(root);
        home.write(".config/vesk-scribwell/config.json", R"({"speaker_names": {"enabled": false}, "summary": {"enabled": false}})");
        dir = fixtures::write(root, {"2025.03.04-1000 check", "Quick check", fixtures::localTime(0, 10, 0), recorded,
                                     std::nullopt, false, 2, false, std::nullopt,
                                     R"(,"start_offset_ms":{"mic":0,"system":1500})"});
        fixtures::track(dir / "mic.caf", mic, 440);
        fixtures::track(dir / "system.caf", system, 660);
    }
};

std::vector<std::string> listTexts(RecordingsWindow& window) {
    std::vector<std::string> texts;
    for (auto* label : window.table->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    return texts;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(MeetingLength, TheListTheHeaderThePlayerSessionsAndMCPTellOneLength) {
    // The record says 8 s and 6 s; the audio plays 4.6 s (the microphone)
    // and 4.7 s (1.5 s in, then 3.2 s): 00:04 for both, in every view.
    struct Case {
        double recorded, mic, system;
        std::string clock, sessions;
        int64_t seconds;
    };
    for (const Case& c : {Case{8, 4.6, 3.2, "00:04", " 0m ", 4}, Case{6, 4.95, 2.0, "00:04", " 0m ", 4},
                          Case{75, 61.5, 59.0, "01:01", " 1m ", 61}}) {
        SCOPED_TRACE(c.clock + " of a record of " + std::to_string(c.recorded));
        ShortMeeting m(c.recorded, c.mic, c.system);

        RecordingsWindow window(m.root);
        window.panel->resize(1240, 780);
        auto* actions = window.findChild<MeetingDetailActions*>();
        ASSERT_TRUE(actions);
        ASSERT_TRUE(testbus::waitUntil([&] { return window.scanning == 0 && actions->idle(); }, std::chrono::seconds(20)));
        ASSERT_EQ(window.everything.size(), 1u);
        window.open(window.everything.front());
        ASSERT_TRUE(testbus::waitUntil([&] { return !window.player->isLoading(); }, std::chrono::seconds(15)));
        fixtures::settle();

        // The row.
        const auto texts = listTexts(window);
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return endsWith(t, "\u00B7 " + c.clock); }))
            << ::testing::PrintToString(texts);
        // The header.
        EXPECT_TRUE(endsWith(window.detailDate->text().toStdString(), "\u00B7 " + c.clock))
            << window.detailDate->text().toStdString();
        // The player, playing both tracks.
        if (fixtures::soundServer()) {
            EXPECT_EQ(window.player->streamCount(), 2);
            EXPECT_EQ(window.player->totalLabel()->text().toStdString(), c.clock);
        }
        // `sessions` and MCP.
        auto item = SessionInventory::item(m.dir, PostProcessingPolicy::configured());
        ASSERT_TRUE(item);
        EXPECT_NE(item->summaryLine().find(c.sessions), std::string::npos) << item->summaryLine();
        const MeetingLibrary library(m.root);
        EXPECT_EQ(library.described(library.folder(m.dir.filename().string()))["duration_seconds"], c.seconds);
        if (c.recorded == 8) screenshots::saveBothLooks(window.panel, QStringLiteral("recordings-meeting-short"));
    }
}

TEST(MeetingLength, WithoutAudioTheRecordTellsIt) {
    ShortMeeting m(8, 4.6, 3.2);
    fs::remove(m.dir / "mic.caf");
    fs::remove(m.dir / "system.caf");
    auto item = SessionInventory::item(m.dir, PostProcessingPolicy::configured());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->duration, 8.0);
    EXPECT_NE(item->summaryLine().find(" 0m "), std::string::npos) << item->summaryLine();
}
