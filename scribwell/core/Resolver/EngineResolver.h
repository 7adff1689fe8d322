#pragma once
// Chooses, builds and prepares the transcription engine of each session, and
// keeps prepared engines for the sessions that follow until release().
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class EngineUnavailable : public std::runtime_error, public TranscriptionFailure {
public:
    static EngineUnavailable noLocalModels();
    bool isPermanent() const override { return false; }
    bool isEnvironmental() const override { return true; }

private:
    explicit EngineUnavailable(std::string text) : std::runtime_error(std::move(text)) {}
};

class EngineResolver {
public:
    enum class EngineChoice { cloud, local, cloudWithLocalFallback, unavailable };

    struct Environment {
        std::function<bool()> localModels;
        std::function<bool(const std::string& provider)> hasKey;
        std::function<bool(const std::string& provider)> reachable;
        std::function<std::shared_ptr<TranscriptionEngine>(const std::string& provider)> cloudEngine;
        std::function<std::shared_ptr<TranscriptionEngine>(const std::string& name)> localEngine;

        static Environment live();
    };

    explicit EngineResolver(Environment environment = Environment::live(),
                            std::shared_ptr<TranscriptionEngine> fixedEngine = nullptr);

    std::shared_ptr<TranscriptionEngine> engine(const std::filesystem::path& session, std::stop_token stop = {});
    // The same for a meeting's folder already open: its record is read there.
    std::shared_ptr<TranscriptionEngine> engine(const platform::OpenFolder& folder, std::stop_token stop = {});
    std::shared_ptr<TranscriptionEngine> local(const std::string& name, std::stop_token stop = {});
    void release();

    const Environment& environment() const { return environment_; }

    static const std::vector<std::string>& knownEngines();
    static std::string configuredEngine(const std::filesystem::path& session);
    // The same, read from a meeting's folder already open.
    static std::string configuredEngine(const platform::OpenFolder& folder);
    static EngineChoice resolveEngine(const std::string& configured, bool hasKey, bool localModels);

    // The factories of the live environment: a new, unprepared engine per call.
    static std::shared_ptr<TranscriptionEngine> localEngine(const std::string& name);
    static std::shared_ptr<TranscriptionEngine> cloudEngine(const std::string& name);

    // Where the engines live that this library can't build itself (they sit
    // above it in the tree): the Parakeet engine and the cloud engines with
    // their reachability probe; and where the Whisper and GigaAM engines
    // report how far a transcription has come (0...1; model downloads are
    // not reported). Registered once at start-up.
    struct Factories {
        std::function<std::shared_ptr<TranscriptionEngine>()> parakeet;
        std::function<std::shared_ptr<TranscriptionEngine>(const std::string& provider)> cloud;
        std::function<bool(const std::string& provider)> reachable;
        std::function<void(double fraction)> transcribingFraction;
    };
    static void registerFactories(Factories factories);
    static Factories factories();

private:
    // The engine for a meeting whose configured one `configured` reads
    // (asked only when no engine is fixed).
    std::shared_ptr<TranscriptionEngine> chosen(const std::function<std::string()>& configured, std::stop_token stop);
    std::shared_ptr<TranscriptionEngine> cloud(const std::string& name, std::stop_token stop);
    std::shared_ptr<TranscriptionEngine> localLocked(const std::string& name, std::stop_token stop);
    std::shared_ptr<TranscriptionEngine> hold(const std::string& name, std::shared_ptr<TranscriptionEngine> engine,
                                              std::stop_token stop);

    std::shared_ptr<TranscriptionEngine> fixedEngine_;
    Environment environment_;
    std::recursive_mutex mutex_;  // one operation at a time, as an actor
    std::vector<std::pair<std::string, std::shared_ptr<TranscriptionEngine>>> held_;
    std::map<std::string, EnginePreparationFailed> unpreparable_;
};

}  // namespace scribwell
