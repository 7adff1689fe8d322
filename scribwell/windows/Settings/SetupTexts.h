#pragma once
// The setup form's fixed texts and the small decisions behind its rows,
// as plain functions: the settings page and the wizard word everything
// alike, and each table can be checked without a display.
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/OllamaClient.h"
#include "scribwell/core/LLM/Tooling.h"
#include "scribwell/core/ModelStorage/ModelStorage.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/core/Setup/TranscriptionChoice.h"

namespace scribwell {

struct SetupTexts {
    // The note under the two icon switches: with both off, how to get the
    // window back; with the tray icon on while the desktop shows no tray
    // (`trayShown` false), why there is no icon and what brings it. None
    // otherwise.
    static std::optional<std::string> noIconsNote(bool trayIcon, bool taskbarIcon, bool trayShown = true);
    // The status line of a summary tool found (or not) by the tool search.
    static std::string describe(const std::optional<Tooling::Found>& found);
    // "d MMM" in the interface language, whatever the system's own.
    static std::string day(std::chrono::system_clock::time_point when);
    // The note under the meeting-language menu.
    static std::optional<std::string> noteForLanguage(const std::optional<std::string>& language);
    static std::string veskyDetail();
    static std::string downloaded(const ModelStorage::Model& model);

    // ----- Transcription ----------------------------------------------------
    // The stored transcription choice of one reading of the configuration.
    static TranscriptionChoice storedTranscription(const Config::Object& reading);
    // Whether meetings go to the cloud with this stored choice: the cloud is
    // on and either has a key or is the only choice. With both on (the
    // automatic choice) and no key, they stay on this computer.
    static bool cloudInForce(const TranscriptionChoice& stored, bool providerHasKey);
    // "cloud" when a provider waits for a key, or the cloud is in force;
    // else "local".
    static std::string transcriptionMode(const std::optional<std::string>& pending, const TranscriptionChoice& stored,
                                         bool providerHasKey);
    static std::string providerName(const std::string& provider);
    static std::string engineName(const std::string& engine);
    // 550, 260 or 460 (any other id is Parakeet).
    static int engineMegabytes(const std::string& engine);
    // The line of a running download: a percentage when the total is known
    // (and at least 1), else the "about" size.
    static std::string downloadStatus(const std::string& engine, int64_t received, std::optional<int64_t> total);
    // Why Whisper is the engine to use here, in one line.
    static std::string whyWhisper();
    // The configured Parakeet model is not on this computer: where a supplied copy goes.
    static std::string parakeetMissing();
    // Notes why a model download failed in the program's log; whether it was the connection.
    static bool logDownloadFailure(const std::exception_ptr& error);
    // Sum of the file sizes below a folder, in whole megabytes (2^20 bytes).
    static int megabytes(const std::filesystem::path& folder);

    // What one engine card shows.
    struct EngineCard {
        std::string status;
        bool works = false;
        bool downloadShown = true;
        bool operator==(const EngineCard&) const = default;
    };
    static EngineCard engineCard(const LocalModelStatus& status);
    // Under the cards, after a download asked for an engine that is not the
    // one in use failed: why, and what to do (that model comes by itself
    // only for the engine in use, so the step is pressing Download… again).
    static std::string downloadFailure(const LocalModelStatus& status);
    // Whether a model's state asks something of the user (shown in the warning colour).
    static bool needsAction(const LocalModelStatus& status);

    // ----- Summaries --------------------------------------------------------
    // Title and detail of a found back-end in the wizard.
    static std::pair<std::string, std::string> foundWords(const std::string& backend, bool ollamaIsLocal);
    // The status and `works` of the local model server's card.
    static std::pair<std::string, bool> ollamaStatus(const std::optional<std::vector<OllamaClient::Model>>& models,
                                                     const std::string& configuredModel, bool local, bool installed);
    // The model the wizard uses on a local model server that answers: the
    // configured one when the server has it, else the first it offers; none
    // when it offers none.
    static std::optional<std::string> ollamaModelToUse(const std::vector<OllamaClient::Model>& models,
                                                       const std::string& configuredModel);
    // The detail of the wizard's Ollama option: what the server at the
    // configured address answered (none: it did not), and where the text goes.
    static std::string ollamaOption(const std::optional<std::vector<OllamaClient::Model>>& models,
                                    const std::string& configuredModel, bool local);
    // The back-end a key typed in the wizard is for: "anthropic-api",
    // "openai-api", or none for a text that is neither.
    static std::optional<std::string> backendOfKey(const std::string& key);
    static std::string notAKeySentence();
    static const char* anthropicKeyPrefix();
    static const char* sharedKeyPrefix();

    // ----- General rows -----------------------------------------------------
    // A folder as stored in "recordings_dir": "~", "~/…", or the full path.
    static std::string homeRelative(const std::filesystem::path& folder, const std::filesystem::path& home);

    // ----- Recording check --------------------------------------------------
    static bool heardSomething(const std::vector<float>& samples);
    static std::string systemAudioTick(bool heard);
    // None: summaries are off.
    static std::string summariesTick(std::optional<bool> setUp);
};

}  // namespace scribwell
