#include "scribwell/commandline/Commands/ProcessSession.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Tasks.h"
#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/commandline/Commands/CommandFailure.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Setup/LiveRecordings.h"
#include "scribwell/core/Transcription/StopHook.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
std::mutex transcribeLock;
ProcessSession::TranscribeNow& transcribeNow() {
    static ProcessSession::TranscribeNow installed;
    return installed;
}

// Runs `work` as a task of its own (under this task's bindings, the home
// among them) and blocks until it ends, rethrowing its error: the pipeline
// must not need this (main) thread meanwhile.
template <class F>
auto runBlocking(F work) -> decltype(work()) {
    return platform::runAsync(std::move(work)).get();
}

fs::path resolvedFolder(const std::optional<std::string>& argument) {
    std::string text = argument.value_or(fs::current_path().string());
    if (text == "~" || text.starts_with("~/")) text = Home::current().url.string() + text.substr(1);
    fs::path path = fs::absolute(text).lexically_normal();
    // "a/b/" normalises to "a/b/" with an empty last part; drop it.
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}
}  // namespace

void ProcessSession::setTranscribeNow(TranscribeNow transcribe) {
    std::lock_guard guard(transcribeLock);
    transcribeNow() = std::move(transcribe);
}

std::string ProcessSession::logHint(const fs::path&) { return std::string("See ") + "transcribe.log" + " for detail."; }

SessionInventory::Item ProcessSession::prepare(const fs::path& named) {
    // The recovery looks through the folder the meeting was named in, which
    // follows no link; a link the user names himself stands for the folder
    // it leads to, and that is what is processed when it is a meeting.
    LiveRecordings::recover(named.parent_path());
    fs::path dir = named;
    std::error_code error;
    if (fs::is_symlink(named, error))
        if (auto target = fs::canonical(named, error); !error) dir = target;
    // Only a meeting of ours is processed: a folder with a record of the
    // user's own is listed, never changed.
    auto item = SessionInventory::item(dir, PostProcessingPolicy::configured());
    if (item && item->ours) return *item;
    std::string why;
    switch (FolderState::recordIn(OurMeeting::open(dir), &why)) {
    case FolderState::Record::absent:
        throw ValidationError(named.string() + " doesn't look like a recording — no meta.json in it.");
    case FolderState::Record::foreign:
    case FolderState::Record::untrusted:
        throw ValidationError(named.string() + " doesn't look like a recording — its meta.json is not a recording's (" +
                              why + ").");
    case FolderState::Record::trusted:
    case FolderState::Record::unreadable: break;
    }
    throw ValidationError("couldn't read " + named.string() + "/meta.json.");
}

void ProcessSession::run(std::ostream& output) const {
    const auto item = prepare(resolvedFolder(folder));
    const fs::path& dir = item.dir;
    output << item.summaryLine() << "\n";

    const auto config = Config::load();
    const bool transcriptionEnabled = Config::flag(Config::Key::transcriptionEnabled, config);
    const auto file = Config::file();
    auto refuse = [&](const std::string& text) {
        output << "\n" << text << "\n";
        output.flush();
        throw ExitStatus(1);
    };
    if (file.kind == Config::File::Kind::unreadable)
        refuse(PostProcessor::Refusal::configUnreadable(file.reason).description());

    const bool transcriptDone = item.transcript.kind == SessionInventory::Step::Kind::done;
    if (transcriptDone && !again) {
        // Judged once: the names, summary, hook and delivery go through the
        // folder judged.
        const auto meeting = OurMeeting::judge(dir);
        PostProcessor::Work work;
        if (meeting) {
            work = runBlocking([&] { return PostProcessor::finish(*meeting, PostProcessor::Policy::configured()); });
            StopHook::fireIfOwed(*meeting);
            runBlocking([&] { MeetingDelivery::deliverIfDue(*meeting, MeetingDelivery::Settings::configured()); });
        }
        // Something this computer could not do (a full or read-only disk) is
        // no success, and no "nothing to do" either.
        if (work.failed) refuse(capitalised(*work.failed) + "\n" + logHint(dir));
        if (work.empty()) {
            if (auto holder = SessionClaim::holder(dir); holder && SessionClaim::holderIsAlive(*holder))
                refuse(SessionClaim::Busy(dir.filename().string(), *holder).description());
            output << "\nNothing to do — everything that can be done is done.\n";
            output.flush();
            return;
        }
    } else {
        if (!transcriptionEnabled) refuse(PostProcessor::Refusal::transcriptionOff().description());
        if (auto obstacle = PostProcessor::obstacleToTranscribing(dir))
            refuse(PostProcessor::Refusal::cannotTranscribe(*obstacle).description());
        if (item.transcript.kind == SessionInventory::Step::Kind::failed && !again)
            refuse(PostProcessor::Refusal::retired(item.transcript.reason).description());
        // Without the request in place the coordinator would find the old
        // transcript and call the session done.
        if (again)
            if (auto failure = PostProcessor::requestRetranscription(dir))
                refuse("Couldn't ask for a new transcript: " + *failure + "\n" + logHint(dir));
        output << "\nTranscribing from the audio — this takes a while, and prints nothing until it's done.\n";
        output.flush();
        TranscribeNow transcribe;
        {
            std::lock_guard guard(transcribeLock);
            transcribe = transcribeNow();
        }
        // What the work had to go without, once each, told when it is done.
        std::mutex adviceLock;
        std::vector<std::string> advice;
        SessionAdvice::Scope listening([&](const std::string& sentence) {
            std::lock_guard guard(adviceLock);
            if (std::find(advice.begin(), advice.end(), sentence) == advice.end()) advice.push_back(sentence);
        });
        auto tell = [&] {
            std::lock_guard guard(adviceLock);
            for (const auto& sentence : advice) output << "\n" << sentence << "\n";
        };
        try {
            runBlocking([&] {
                if (transcribe) return transcribe(dir);
                // A fresh coordinator, as the application makes for every session.
                TranscriptionCoordinator coordinator;
                coordinator.transcribeNow(dir);
            });
        } catch (const SessionClaim::Busy& busy) {
            refuse(busy.description());
        } catch (const std::exception& e) {
            tell();
            output << "\nTranscription failed: " << e.what() << "\n" << logHint(dir) << "\n";
            output.flush();
            throw ExitStatus(1);
        }
        tell();
    }
    output << "\n";
    if (auto after = SessionInventory::item(dir, PostProcessingPolicy::configured()))
        output << after->summaryLine() << "\n";
    output << "\n" << logHint(dir) << "\n";
    output.flush();
}

}  // namespace scribwell
