// A meeting whose transcription really failed (the model's server cannot be
// reached) as the recordings window shows it: why and what to do on its page
// and in its row, what Finish processing and Re-transcribe come to, and its
// two tracks in the player.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBrowser>
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

#include "Fixtures.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/RecordingsWindow/MeetingDetailActions.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

const std::string offline =
    "Couldn't download the Whisper model: no connection. It tries again by itself when the computer is online.";

struct StuckMeeting {
    testsupport::TempHome home;
    interface_language::Scope english{InterfaceLanguage::english};
    fs::path root = home.path() / "Recordings";
    fs::path dir;
    std::unique_ptr<TranscriptionCoordinator> coordinator;
    std::unique_ptr<RecordingsWindow> window;
    MeetingDetailActions* actions = nullptr;
    std::vector<std::string> informative;  // what the Re-transcribe question said

    StuckMeeting() {
        fixtures::soundServer();
        fs::create_directories(root);
        home.write(".config/vesk-scribwell/config.json", R"({"offline_echo_cancellation": false})");
        dir = fixtures::write(root, {"2025.03.04-1000 standup", "Stand-up", fixtures::localTime(0, 10, 0), 49,
                                     std::nullopt, false, 2, false, std::nullopt,
                                     R"(,"start_offset_ms":{"mic":0,"system":1500})"});
        fixtures::track(dir / "mic.caf", 3, 440);
        fixtures::track(dir / "system.caf", 2, 660);

        // The model's server is gone: nothing answers on its port.
        int port = 0;
        {
            testsupport::LoopbackServer gone;
            gone.start();
            port = gone.port();
        }
        VerifiedModelStore::Manifest manifest{"large-v3-turbo-q5_0", "ggml-model.bin", "main",
                                              "http://127.0.0.1:" + std::to_string(port) + "/ggml-model.bin", 1000,
                                              std::string(64, '0')};
        TranscriptionCoordinator::Options options;
        options.engine = std::make_shared<WhisperEngine>(WhisperModelStore(home.path() / "models", manifest),
                                                         WhisperRuntime::makeWhisperCPP(), std::vector<std::string>{},
                                                         600);
        options.onStop = [] { return std::optional<std::string>(); };
        coordinator = std::make_unique<TranscriptionCoordinator>(std::move(options));
    }
    ~StuckMeeting() {
        window.reset();
        coordinator.reset();
    }

    // One run of the queue on the meeting; it fails.
    void transcribe() {
        try {
            coordinator->transcribeNow(dir);
        } catch (const std::exception&) {
        }
    }
    void show() {
        window = std::make_unique<RecordingsWindow>(root);
        window->panel->resize(1240, 780);
        actions = window->findChild<MeetingDetailActions*>();
        ASSERT_TRUE(actions);
        actions->confirm = [this](const QString&, const QString& text, const QString&) {
            informative.push_back(text.toStdString());
            return true;
        };
        window->onRetranscribe = [this](const fs::path&) { transcribe(); };
        ASSERT_TRUE(scanned());
        open();
    }
    bool scanned() {
        return testbus::waitUntil([&] { return window->scanning == 0 && actions->idle(); }, std::chrono::seconds(20));
    }
    void open() {
        ASSERT_TRUE(scanned());
        for (const auto& item : window->everything)
            if (item.dir == dir) return window->open(item);
        FAIL() << "not in the library";
    }
    std::string notice() const { return window->notice->isVisibleTo(window->panel) ? window->notice->text().toStdString() : ""; }
    std::string rowStatus() const {
        for (auto* label : window->panel->findChildren<QLabel*>(QStringLiteral("recordings.list.status")))
            return label->text().toStdString();
        return "";
    }
    std::string noticeAfter(const std::string& prefix) const {
        const std::string text = notice();
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    }
    // The runs so far moved to an earlier day: the log's lines and the
    // failure the record keeps.
    void backdateRuns() {
        std::ifstream in(dir / "transcribe.log");
        std::stringstream out;
        for (std::string line; std::getline(in, line);) out << "2025-03-03" << line.substr(10) << "\n";
        in.close();
        std::ofstream(dir / "transcribe.log") << out.str();
        auto record = SessionState::record(dir);
        ASSERT_TRUE(record && record->contains("transcription_failure"));
        auto& at = (*record)["transcription_failure"]["at"];
        at = "2025-03-03" + at.get<std::string>().substr(10);
        std::ofstream(dir / "meta.json") << record->dump();
    }
};

}  // namespace

TEST(StuckMeeting, ItsPageAndRowSayWhyAndWhatToDo) {
    StuckMeeting m;
    m.transcribe();
    m.show();

    // The page: when, why in plain words, the next step; no address of the server.
    const std::string notice = m.notice();
    EXPECT_EQ(notice.rfind("At ", 0), 0u) << notice;
    EXPECT_NE(notice.find(": " + offline), std::string::npos) << notice;
    EXPECT_EQ(notice.find("127.0.0.1"), std::string::npos) << notice;
    // The row in the list, in a few words.
    EXPECT_EQ(m.rowStatus(), "No connection · tries again when online");
    // Its two tracks play, although nothing was archived yet, and the header
    // tells their length as the player does.
    ASSERT_TRUE(testbus::waitUntil([&] { return !m.window->player->isLoading(); }, std::chrono::seconds(15)));
    if (fixtures::soundServer()) {
        EXPECT_TRUE(m.window->player->isVisibleTo(m.window->panel));
        EXPECT_EQ(m.window->player->streamCount(), 2);
        EXPECT_TRUE(m.window->detailDate->text().endsWith(QStringLiteral(" \u00B7 ") + m.window->player->totalLabel()->text()))
            << m.window->detailDate->text().toStdString();
    }
    EXPECT_FALSE(m.window->noAudioNote->isVisibleTo(m.window->panel));
    screenshots::saveBothLooks(m.window->panel, QStringLiteral("recordings-meeting-stuck"));
    m.window->showSection(RecordingsWindow::Section::home);
    screenshots::saveBothLooks(m.window->panel, QStringLiteral("recordings-home-stuck"));
}

TEST(StuckMeeting, FinishProcessingAndRetranscribeShowWhatCameOfThem) {
    StuckMeeting m;
    m.transcribe();
    m.backdateRuns();
    m.show();
    const std::string before = m.notice();
    ASSERT_NE(before.find(offline), std::string::npos) << before;

    // Finish processing asks the queue again; the failed run shows, with its time.
    ASSERT_TRUE(m.window->finishButton->isEnabled());
    m.window->finishButton->click();
    ASSERT_TRUE(m.scanned());
    const std::string after = m.notice();
    EXPECT_NE(after, before);
    EXPECT_NE(after.find(offline), std::string::npos) << after;
    // A run of today shows its time alone.
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(^At \d{1,2}:\d{2}: )"))) << after;

    // Without a transcript, the question promises no earlier version.
    ASSERT_TRUE(m.window->retranscribeButton->isEnabled());
    m.window->retranscribeButton->click();
    ASSERT_TRUE(m.scanned());
    ASSERT_EQ(m.informative.size(), 1u);
    EXPECT_EQ(m.informative[0], "A transcript is made from the audio.");
    // The requested transcript failed too, and the page says why.
    EXPECT_TRUE(fs::exists(m.dir / TranscriptVersions::requestFileName));
    EXPECT_NE(m.notice().find(offline), std::string::npos) << m.notice();
    EXPECT_EQ(m.rowStatus(), "No connection · tries again when online");
    // Beside the greyed Re-transcribe, what the new transcript waits for,
    // whole and wrapped, at the window's narrowest.
    EXPECT_FALSE(m.window->retranscribeButton->isEnabled());
    auto* waiting = m.window->busyLabel;
    EXPECT_TRUE(waiting->isVisibleTo(m.window->panel));
    EXPECT_TRUE(waiting->text().startsWith(QString::fromStdString("A new transcript is asked for and waits. " + offline)))
        << waiting->text().toStdString();
    m.window->panel->resize(m.window->panel->minimumSize());
    screenshots::checkBothLooks(m.window->panel, QStringLiteral("recordings-meeting-retranscription-waits"));
}

namespace {

// The queue's engine, saying what the test has it hear: nothing at all (a
// failure that retrying cannot change, so the run gives up at once), or a line.
class HeardEngine : public TranscriptionEngine {
public:
    std::atomic<bool> hears{false};
    const std::string& name() const override { return name_; }
    const std::string& model() const override { return model_; }
    TranscriptionInput input() const override { return TranscriptionInput::perTrack; }
    void prepare(std::stop_token) override {}
    std::vector<TranscriptSegment> transcribe(const fs::path&, std::stop_token) override {
        if (!hears) return {};
        return {{0.2, 1.0, "the second take", std::nullopt}};
    }
    void release() override {}

private:
    std::string name_ = "parakeet", model_ = "heard-1";
};

}  // namespace

// A meeting with a transcript whose new transcript gave up: the page says so
// with the word its row and `sessions` use, Re-transcribe stays offered and
// is taken again, and the next run makes the new version.
TEST(StuckMeeting, ARetranscriptionThatGaveUpCanBeAskedForAgain) {
    testsupport::TempHome home;
    interface_language::Scope english{InterfaceLanguage::english};
    fixtures::soundServer();
    const fs::path root = home.path() / "Recordings";
    fs::create_directories(root);
    home.write(".config/vesk-scribwell/config.json",
               R"({"offline_echo_cancellation": false, "transcription": {"split_voices": false},
                   "speaker_names": {"enabled": false}, "summary": {"enabled": false}})");
    const fs::path dir = fixtures::write(root, {"2025.03.04-1100 review", "Review", fixtures::localTime(0, 11, 0), 3,
                                                std::nullopt, true, 2, false});
    fixtures::track(dir / "mic.caf", 3, 440);
    fixtures::track(dir / "system.caf", 3, 660);
    auto engine = std::make_shared<HeardEngine>();
    TranscriptionCoordinator::Options options;
    options.engine = engine;
    options.onStop = [] { return std::optional<std::string>(); };
    TranscriptionCoordinator coordinator(std::move(options));

    RecordingsWindow window(root);
    window.panel->resize(1240, 780);
    auto* actions = window.findChild<MeetingDetailActions*>();
    ASSERT_TRUE(actions);
    actions->confirm = [](const QString&, const QString&, const QString&) { return true; };
    std::vector<std::string> said;
    window.alert = [&](const QString&, const QString& text) { said.push_back(text.toStdString()); };
    window.onRetranscribe = [&](const fs::path& session) {
        try {
            coordinator.transcribeNow(session);
        } catch (const std::exception&) {
        }
    };
    auto open = [&] {
        EXPECT_TRUE(testbus::waitUntil([&] { return window.scanning == 0 && actions->idle(); }, std::chrono::seconds(20)));
        for (const auto& item : window.everything)
            if (item.dir == dir) return window.open(item);
        ADD_FAILURE() << "not in the library";
    };
    auto rowStatus = [&] {
        for (auto* label : window.panel->findChildren<QLabel*>(QStringLiteral("recordings.list.status")))
            return label->text().toStdString();
        return std::string();
    };
    open();
    ASSERT_TRUE(window.retranscribeButton->isEnabled());

    // The new transcript hears nothing and gives up.
    window.retranscribeButton->click();
    open();
    ASSERT_TRUE(fs::exists(dir / TranscriptVersions::requestFileName));
    auto item = SessionInventory::item(dir, PostProcessingPolicy::configured());
    ASSERT_TRUE(item);
    ASSERT_EQ(item->transcript.kind, SessionInventory::Step::Kind::failed) << item->transcript.reason;

    // One word for it: the page, the row and `sessions`.
    const std::string notice = window.notice->text().toStdString();
    EXPECT_NE(notice.find("Transcription failed: No speech was recognized"), std::string::npos) << notice;
    // As the log says, the same run again would not change it.
    EXPECT_NE(testsupport::readText(dir / "transcribe.log").find("retrying cannot change this"), std::string::npos);
    EXPECT_NE(notice.find("Trying again the same way won't change this: Re-transcribe with another engine"),
              std::string::npos)
        << notice;
    EXPECT_EQ(notice.find("Press Re-transcribe to try again"), std::string::npos) << notice;
    EXPECT_EQ(rowStatus(), "Transcript failed");
    EXPECT_NE(item->summaryLine().find("transcript: failed"), std::string::npos) << item->summaryLine();
    {
        interface_language::Scope russian{InterfaceLanguage::russian};
        EXPECT_EQ(RecordingLines::statusLine(*item, false), "Расшифровка не получилась");
        ASSERT_TRUE(item->transcriptTrouble);
        EXPECT_EQ(item->transcriptTrouble->reason().rfind("Расшифровка не получилась: ", 0), 0u)
            << item->transcriptTrouble->reason();
    }

    // What the page tells to press is there to press: the request that gave
    // up waits for nothing.
    EXPECT_TRUE(window.retranscribeButton->isEnabled());
    EXPECT_EQ(window.retranscribeButton->toolTip().toStdString().find("already waiting"), std::string::npos);
    EXPECT_EQ(window.busyLabel->text().toStdString().find("already waiting"), std::string::npos);
    screenshots::saveBothLooks(window.panel, QStringLiteral("recordings-meeting-retranscription-failed"));

    // Asked again, the request is taken and the run makes the new version.
    engine->hears = true;
    window.retranscribeButton->click();
    open();
    EXPECT_TRUE(said.empty()) << said.front();
    EXPECT_FALSE(fs::exists(dir / TranscriptVersions::requestFileName));
    auto transcript = Transcript::read(dir);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->segments.at(0).text, "the second take");
    EXPECT_EQ(TranscriptVersions::read(dir).size(), 2u);
    EXPECT_EQ(rowStatus(), "");
}
