#pragma once
// The health checks of the machine and the settings: each becomes one Check
// with a status, an optional one-line remedy and an optional sentence for a
// window alert. Nothing here repairs anything, except that a missing
// recordings folder is created.
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/ThisComputer.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Engines/VerifiedModelStore.h"
#include "scribwell/core/LLM/MeetingEgress.h"
#include "scribwell/core/LLM/OllamaClient.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Setup/Check.h"
#include "scribwell/core/Setup/LiveRecordings.h"
#include "scribwell/core/Setup/SetupPermissions.h"

namespace scribwell {

class DoctorReport {
public:
    static std::vector<Check> run(const std::filesystem::path& recordingsRoot, bool includeBackendChecks);
    static void print(const std::vector<Check>& checks, std::ostream& out);
    static void print(const std::vector<Check>& checks);
    static bool canContinueIntoSetup(const std::vector<Check>& checks);

    static Check checkLiveRecording(const std::filesystem::path& root);
    static Check checkLiveRecording(const std::vector<LiveRecordings::InProgress>& sessions, SystemTime now);
    static Check checkConfig();
    static Check checkMicrophone(const SetupPermissions::MicrophoneFacts& facts);
    // `defaultOutputHasMonitor`: whether the default output has the monitor
    // source the system track records (nothing when no sound server answers);
    // it decides the check while no tone test has been heard.
    static Check checkSystemAudio(std::optional<SystemTime> heardAt, SystemTime now,
                                  std::optional<bool> defaultOutputHasMonitor);
    static std::optional<bool> defaultOutputHasMonitor(const std::optional<platform::PulseDevices>& devices);
    static Check checkRecordingsRoot(const std::filesystem::path& root);
    static Check checkTranscription();
    // Whisper's model: checked (loaded and its digest recorded) when a file
    // in place has not been yet, a refused file moved back included.
    static Check checkWhisperModel(const VerifiedModelStore& store);
    static Check checkAutoRecord();
    static std::optional<Check> checkPhoneInbox();

    // ----- Language-model back-ends ------------------------------------------
    struct OllamaStatus {
        enum class Kind { refused, running, notAsked, unreachable };
        Kind kind = Kind::notAsked;
        std::string reason;                      // refused
        std::vector<OllamaClient::Model> models;  // running
        bool operator==(const OllamaStatus&) const = default;
    };
    struct ModelFacts {
        bool claudeRuns = false;
        bool codexRuns = false;
        bool anthropicKey = false;
        bool openAIKey = false;
        std::optional<std::string> openAIEndpointProblem;
        OllamaStatus ollama;
    };

    static Check checkSummary();
    static std::optional<Check> checkSpeakerNames();
    static ModelFacts gatherFacts(const std::vector<std::optional<MeetingEgress::Route>>& routes);
    // Looks for the command-line tools the summary and speaker-names checks
    // ask about, and their versions, into the tools' shared cache, so that
    // the checks find them there.
    static void findBackendTools();
    // The facts from what a caller found of the tools and the local model
    // server; the keys and the OpenAI address are read here, as the report
    // reads them. A window asks with `names` none: no host name of the
    // address is resolved on its thread.
    static ModelFacts factsFrom(bool claudeRuns, bool codexRuns, OllamaStatus ollama,
                                platform::ThisComputer::Lookup names = platform::ThisComputer::Lookup::resolver);
    // The back-ends of a route that can answer, in the order they are asked:
    // the one answer to "is there something to summarise with", shared by
    // the report and the setup form.
    static std::vector<std::string> readyBackends(const std::optional<MeetingEgress::Route>& route,
                                                  const ModelFacts& facts, const Config::SummarySettings& settings);
    // Blocks at most 5 s; the listing itself gives up after 2 s.
    static OllamaStatus ollamaStatus(const std::string& baseURL);
    static std::optional<std::pair<std::string, std::string>> problem(const std::string& backend,
                                                                      const ModelFacts& facts,
                                                                      const Config::SummarySettings& settings);
    static Check evaluate(const std::string& name, const std::optional<MeetingEgress::Route>& route,
                          const ModelFacts& facts, const Config::SummarySettings& settings);

    // "%d:%02d" below an hour, "%d:%02d:%02d" from an hour on.
    static std::string elapsed(long long seconds);

private:
    // The summary's route; nothing when summaries are off.
    static std::optional<MeetingEgress::Route> summaryRoute();
    // The speaker names' own route (nothing inside when names are off);
    // nothing when the names follow the summary.
    static std::optional<std::optional<MeetingEgress::Route>> namesRoute();
    static std::set<std::string> candidatesOf(const std::vector<std::optional<MeetingEgress::Route>>& routes);
    // The command-line tools behind those back-ends ("claude", "codex").
    static std::vector<std::string> toolsFor(const std::vector<std::optional<MeetingEgress::Route>>& routes);
};

}  // namespace scribwell
