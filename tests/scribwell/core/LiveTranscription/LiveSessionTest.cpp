// A real recording on a private sound server feeds the live coordinator
// through the recording's own live sinks: both tracks reach the scripted
// text in the live transcript.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionCoordinator.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/Brookvoice/support/TinyStreamingModels.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace std::chrono_literals;
using Coordinator = LiveTranscriptionCoordinator;

TEST(LiveSession, ARecordingOnTheSoundServerShowsBothTracksLive) {
    testsupport::PulseServer server;
    testsupport::TempDir temp;
    // Points the program's home into the temporary folder for the length of the test.
    Home::Scope home{Home{temp / "home", Home::Environment{}}};
    std::vector<UserNotice> notices;
    UserNoticeRoute route{[&](const UserNotice& n) { notices.push_back(n); }};

    LiveTranscriptionModelStore store(temp / "Models");
    speechtest::StreamingFolderSpec spec;
    spec.script = {{0, 0}, {1, 1}};
    speechtest::writeStreamingFolder(store.variantDirectory("en-US"), spec);

    MeetingContext context;
    context.title = "Live transcript";
    RecordingSession session(temp / "Recordings", context, RecordingTrigger::manual);
    // The recording is started before the coordinator, whose attach handler installs sinks on this
    // session.
    session.start("all");

    // Guards the last snapshot, which the update handler writes and the loop below reads.
    std::mutex mutex;
    std::condition_variable changed;
    Coordinator::Snapshot last;
    // Created without options, so loading and the clock are the coordinator's own. It is declared
    // after the session and the snapshot that its handlers refer to, and so is destroyed before
    // them.
    Coordinator coordinator(store);
    coordinator.beginRecording(
        true, "en-US",
        [&](const Coordinator::Snapshot& s) {
            std::lock_guard lock(mutex);
            last = s;
            changed.notify_all();
        },
        [&](std::optional<Coordinator::SessionSinks> sinks) {
            // Sinks are handed to the recording when the pipeline goes live. Empty ones replace
            // them when it is detached.
            if (sinks)
                session.installLiveAudioSinks(sinks->mic, sinks->system);
            else
                session.installLiveAudioSinks({}, {});
        });

    // Reads the shared snapshot, so it may run only with the mutex held. The wait below calls it
    // that way.
    auto bothSpeakers = [&] {
        bool you = false, them = false;
        for (const auto& e : last.entries) {
            // Skips markers and blocks whose text is still partial, such as "hello" alone.
            if (!e.isSpeech() || e.block.text != "hello world") continue;
            (e.block.speaker == LiveTranscriptState::Speaker::you ? you : them) = true;
        }
        return you && them;
    };
    bool shown = false;
    // Waits in slices of 100 ms, up to 60 s in all, so that the main queue is served between them.
    // A single long wait would keep work queued for this thread from running.
    for (auto deadline = std::chrono::steady_clock::now() + 60s; !shown && std::chrono::steady_clock::now() < deadline;) {
        // Runs before the lock is taken, so queued work that ends in the update handler can take
        // the mutex.
        platform::MainQueue::drain();
        std::unique_lock lock(mutex);
        shown = changed.wait_for(lock, 100ms, bothSpeakers);
    }
    EXPECT_TRUE(shown) << "status: " << last.status.line();
    EXPECT_EQ(last.status, Coordinator::Status(Coordinator::Status::Kind::live));

    // The coordinator is finished while the session is still recording. The stop below then waits
    // for its result.
    coordinator.finishRecording();
    EXPECT_TRUE(session.stop("manual").get());
    const auto s = coordinator.snapshot();
    EXPECT_FALSE(s.isRecording);
    // Finishing closes whatever block was still growing, so no speech is left provisional.
    for (const auto& e : s.entries) EXPECT_FALSE(e.isSpeech() && e.block.isProvisional);
}
