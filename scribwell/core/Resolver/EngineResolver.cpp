/*
 * Chooses the transcription engine for a session, prepares it and keeps it for reuse. engine reads
 * the session's recorded choice, or else the configured one, and chosen weighs it against keys,
 * local models and, when both are there and no engine is named, whether the provider can be
 * reached. cloud and localLocked return a held engine or build one through the environment; hold
 * prepares it and remembers success or failure until release. That state is guarded by mutex_,
 * while the registered factories have their own process-wide lock.
 */
#include "scribwell/core/Resolver/EngineResolver.h"

#include <algorithm>
#include <variant>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/StandardError.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Sessions/MeetingLanguages.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void warn(const std::string& line) {
    std::string text = line + "\n";
    platform::writeStandardError(text);
}

// Held just long enough to copy or replace the factories. They are called after it is released, so
// a factory may itself use factories() without locking this mutex twice.
std::mutex factoriesLock;
// Built on first use, so factories registered while the program's other statics are being set up
// find it ready.
EngineResolver::Factories& registry() {
    static EngineResolver::Factories value;
    return value;
}

// Stands in for an engine this build has no factory for: preparing it fails,
// so the resolver reports the engine as unpreparable and the session waits.
class MissingEngine : public TranscriptionEngine {
public:
    MissingEngine(std::string name, TranscriptionInput input) : name_(std::move(name)), input_(input) {}
    const std::string& name() const override { return name_; }
    const std::string& model() const override { return name_; }
    TranscriptionInput input() const override { return input_; }
    // Throwing here keeps the engine out of held_, so the resolver never hands it to a caller.
    void prepare(std::stop_token) override {
        throw std::runtime_error("the " + name_ + " engine is not available in this build");
    }
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path&, std::stop_token) override {
        throw std::runtime_error("the " + name_ + " engine is not available in this build");
    }
    void release() override {}

private:
    std::string name_;
    TranscriptionInput input_;
};

}  // namespace

EngineUnavailable EngineUnavailable::noLocalModels() {
    // The on-device engines run on any x86_64 or arm64 processor; this only
    // happens when an environment says they can't.
    const std::string k = Config::keysDir().string();
    // The English and Russian texts carry the same paths and variable names, so a change to one
    // belongs in the other.
    return EngineUnavailable(localised(
        "on-device transcription can't run on this computer, and it has no key for a cloud engine — put an "
        "AssemblyAI one in " + k + "/assemblyai" + " or an OpenAI one in " + k + "/openai" + ", or an ElevenLabs one in " +
            k + "/elevenlabs" + " (chmod 600), or set " + "ASSEMBLYAI_API_KEY / OPENAI_API_KEY / ELEVENLABS_API_KEY",
        "распознавание на этом компьютере недоступно, и нет ключа облачного сервиса — положите ключ AssemblyAI в " + k +
            "/assemblyai" + " или ключ OpenAI в " + k + "/openai" + ", или ключ ElevenLabs в " + k + "/elevenlabs" +
            " (chmod 600), или задайте " + "ASSEMBLYAI_API_KEY / OPENAI_API_KEY / ELEVENLABS_API_KEY"));
}

EngineResolver::Factories EngineResolver::factories() {
    std::lock_guard guard(factoriesLock);
    return registry();
}

// Replaces the whole set, so a factory left empty in `f` is gone: parakeet and cloud then fall
// back to MissingEngine, and reachable to false. Engines already held are not touched.
void EngineResolver::registerFactories(Factories f) {
    std::lock_guard guard(factoriesLock);
    registry() = std::move(f);
}

EngineResolver::Environment EngineResolver::Environment::live() {
    Environment e;
    // The on-device engines run on any x86_64 or arm64 processor.
    e.localModels = [] { return true; };
    // Any provider name other than the two tested here is answered with AssemblyAI's key.
    e.hasKey = [](const std::string& provider) {
        if (provider == "openai") return Config::openAIKey().has_value();
        if (provider == "elevenlabs") return Config::elevenLabsKey().has_value();
        return Config::assemblyAIKey().has_value();
    };
    e.reachable = [](const std::string& provider) {
        // Copied out so that a slow probe runs without the lock. With no probe registered a
        // provider counts as unreachable, and the automatic choice goes to the local engine.
        std::function<bool(const std::string&)> probe;
        {
            std::lock_guard guard(factoriesLock);
            probe = registry().reachable;
        }
        return probe ? probe(provider) : false;
    };
    e.cloudEngine = [](const std::string& provider) { return EngineResolver::cloudEngine(provider); };
    e.localEngine = [](const std::string& name) { return EngineResolver::localEngine(name); };
    return e;
}

EngineResolver::EngineResolver(Environment environment, std::shared_ptr<TranscriptionEngine> fixedEngine)
    : fixedEngine_(std::move(fixedEngine)), environment_(std::move(environment)) {}

const std::vector<std::string>& EngineResolver::knownEngines() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all{"auto"};
        for (const auto& n : Config::cloudEngines()) all.push_back(n);
        for (const auto& n : Config::localEngines()) all.push_back(n);
        return all;
    }();
    return names;
}

namespace {
// A recorded value that is missing, not a string or not a known name gives way to the configured
// engine, so an odd record doesn't stop the session from resolving.
std::string engineRecorded(const std::optional<nlohmann::json>& value) {
    if (value && value->is_string()) {
        std::string name = value->get<std::string>();
        if (contains(EngineResolver::knownEngines(), name)) return name;
    }
    return Config::transcriptionEngine();
}
}  // namespace

std::string EngineResolver::configuredEngine(const std::filesystem::path& session) {
    return engineRecorded(SessionState::value(session, "transcription_engine"));
}

std::string EngineResolver::configuredEngine(const platform::OpenFolder& folder) {
    const auto record = SessionState::record(folder);
    // contains comes first because at throws when the key is missing.
    return engineRecorded(record && record->contains("transcription_engine") ? std::optional(record->at("transcription_engine"))
                                                                             : std::nullopt);
}

// A named cloud engine is taken whatever the other two say. A named local engine that can't run
// becomes cloud with a key and unavailable without one. Any other name, such as an unknown one,
// takes cloud with a local fallback when it has both, or whichever of the two it has.
EngineResolver::EngineChoice EngineResolver::resolveEngine(const std::string& configured, bool hasKey, bool localModels) {
    if (contains(Config::cloudEngines(), configured)) return EngineChoice::cloud;
    if (contains(Config::localEngines(), configured)) {
        if (localModels) return EngineChoice::local;
        return hasKey ? EngineChoice::cloud : EngineChoice::unavailable;
    }
    if (hasKey) return localModels ? EngineChoice::cloudWithLocalFallback : EngineChoice::cloud;
    return localModels ? EngineChoice::local : EngineChoice::unavailable;
}

std::shared_ptr<TranscriptionEngine> EngineResolver::engine(const std::filesystem::path& session, std::stop_token stop) {
    return chosen([&] { return configuredEngine(session); }, stop);
}

std::shared_ptr<TranscriptionEngine> EngineResolver::engine(const platform::OpenFolder& folder, std::stop_token stop) {
    return chosen([&] { return configuredEngine(folder); }, stop);
}

std::shared_ptr<TranscriptionEngine> EngineResolver::chosen(const std::function<std::string()>& configuredOne,
                                                            std::stop_token stop) {
    // Held through the choice and the preparation, so a second caller waits and then finds the
    // engine held instead of preparing it twice. Nothing called from here, the environment's
    // functions included, may call back into this resolver's locking methods.
    std::lock_guard guard(mutex_);
    // A fixed engine skips the configuration, but still goes through hold, so it is prepared once
    // and let go by release.
    if (fixedEngine_) return hold(fixedEngine_->name(), fixedEngine_, stop);
    const std::string configured = configuredOne();
    // Unknown names in a session's record were replaced earlier, so a name that fails here came
    // from the configuration.
    if (!contains(knownEngines(), configured))
        warn("warning: unknown transcription engine \"" + configured + "\" \u2014 choosing automatically");
    // A configured cloud engine is its own provider. Otherwise the configured provider stands in,
    // for the automatic choice or for a local engine that can't run.
    const std::string provider =
        contains(Config::cloudEngines(), configured) ? configured : Config::transcriptionCloudProvider();
    const bool hasKey = environment_.hasKey(provider);
    const bool localModels = environment_.localModels();
    if (contains(Config::localEngines(), configured) && !localModels && hasKey)
        warn(localised("warning: " + configured + " can't run on this computer \u2014 transcribing with " + provider,
                       "предупреждение: " + configured + " не работает на этом компьютере \u2014 распознаю через " + provider));
    const std::string localName =
        contains(Config::localEngines(), configured) ? configured : Config::transcriptionLocalEngine();

    switch (resolveEngine(configured, hasKey, localModels)) {
        case EngineChoice::cloud: return cloud(provider, stop);
        case EngineChoice::local: return localLocked(localName, stop);
        case EngineChoice::cloudWithLocalFallback:
            if (!environment_.reachable(provider)) {
                warn(provider + " unreachable \u2014 transcribing locally with " + localName);
                return localLocked(localName, stop);
            }
            try {
                return cloud(provider, stop);
            } catch (const platform::CancelledError&) {
                // Cancelling is not a failure of the cloud engine: falling back would start
                // preparing a local engine for a caller who has given up.
                throw;
            } catch (...) {
                // hold remembers the failed preparation, so later calls reach this fallback
                // without preparing the cloud engine again, until release clears it.
                return localLocked(localName, stop);
            }
        case EngineChoice::unavailable: throw EngineUnavailable::noLocalModels();
    }
    throw EngineUnavailable::noLocalModels();
}

// Takes the lock that localLocked expects to be held; chosen calls localLocked directly because it
// has the lock already, and a std::mutex can't be locked twice by one thread.
std::shared_ptr<TranscriptionEngine> EngineResolver::local(const std::string& name, std::stop_token stop) {
    std::lock_guard guard(mutex_);
    return localLocked(name, stop);
}

// Needs mutex_ held. Unlike localLocked it lets nothing go, so a cloud engine joins whatever is
// held.
std::shared_ptr<TranscriptionEngine> EngineResolver::cloud(const std::string& name, std::stop_token stop) {
    for (const auto& [n, e] : held_)
        if (n == name) return e;
    return hold(name, environment_.cloudEngine(name), stop);
}

std::shared_ptr<TranscriptionEngine> EngineResolver::localLocked(const std::string& name, std::stop_token stop) {
    for (const auto& [n, e] : held_)
        if (n == name) return e;
    // At most one on-device engine stays loaded.
    auto snapshot = held_;
    // Walks a copy because the loop erases from held_; the copy also keeps the engine alive until
    // its release has been called.
    for (const auto& [n, e] : snapshot) {
        // A perTrack input is what marks an engine as on-device here; engines with another input
        // stay held.
        if (n == name || e->input() != TranscriptionInput::perTrack) continue;
        held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const auto& entry) { return entry.first == n; }),
                    held_.end());
        e->release();
    }
    // The previous on-device engine is released before this one is prepared, so the two are not
    // loaded together. If preparing fails, the previous one is already gone and is built anew when
    // next asked for.
    return hold(name, environment_.localEngine(name), stop);
}

// Needs mutex_ held. Only an engine whose prepare returned gets into held_, which is why the
// lookups by name can hand one out without preparing it.
std::shared_ptr<TranscriptionEngine> EngineResolver::hold(const std::string& name, std::shared_ptr<TranscriptionEngine> engine,
                                                          std::stop_token stop) {
    for (const auto& [n, e] : held_)
        if (n == name) return e;
    // A failure is thrown again without another attempt, so an engine that can't be prepared isn't
    // tried afresh for each session.
    if (auto it = unpreparable_.find(name); it != unpreparable_.end()) throw it->second;
    try {
        engine->prepare(stop);
    } catch (const platform::CancelledError&) {
        // Not recorded in unpreparable_, so the next request prepares the engine again.
        throw platform::CancelledError();
    } catch (...) {
        // Keeps the original exception along with the engine's name, so the cause survives being
        // remembered and thrown again.
        EnginePreparationFailed failure(name, std::current_exception());
        unpreparable_.insert_or_assign(name, failure);
        throw failure;
    }
    held_.emplace_back(name, engine);
    return engine;
}

// The engines are swapped out under the lock and released after it, so a slow release doesn't
// block a new request. Clearing unpreparable_ gives engines that failed before another try.
void EngineResolver::release() {
    std::vector<std::pair<std::string, std::shared_ptr<TranscriptionEngine>>> taken;
    {
        std::lock_guard guard(mutex_);
        taken.swap(held_);
        unpreparable_.clear();
    }
    for (auto& [name, engine] : taken) engine->release();
}

namespace {
// Forwards an engine's transcribing fraction to the registered sink; its
// download progress goes nowhere.
template <class Engine>
std::function<void(const typename Engine::Progress&)> progressReporter() {
    // Read when the engine is built, so a sink registered later doesn't reach engines that already
    // exist.
    std::function<void(double)> sink;
    {
        std::lock_guard guard(factoriesLock);
        sink = registry().transcribingFraction;
    }
    if (!sink) return {};
    return [sink](const typename Engine::Progress& progress) {
        if (const auto* transcribing = std::get_if<typename Engine::Transcribing>(&progress)) sink(transcribing->fraction);
    };
}
}  // namespace

// Builds a new engine on each call and neither prepares nor holds it: that is left to hold, or to
// a caller using it directly, who must also release it.
std::shared_ptr<TranscriptionEngine> EngineResolver::localEngine(const std::string& name) {
    if (name == "whisper") {
        auto language = Config::text(Config::Key::transcriptionLanguage, Config::load());
        return std::make_shared<WhisperEngine>(WhisperModelStore(), WhisperRuntime::makeWhisperCPP(),
                                               MeetingLanguages::expected(language), 600,
                                               progressReporter<WhisperEngine>());
    }
    if (name == "gigaam")
        return std::make_shared<GigaAMEngine>(GigaAMModelStore(), std::make_unique<GigaAMCPPRuntime>(), 20,
                                              progressReporter<GigaAMEngine>());
    std::function<std::shared_ptr<TranscriptionEngine>()> parakeet;
    {
        std::lock_guard guard(factoriesLock);
        parakeet = registry().parakeet;
    }
    if (parakeet) return parakeet();
    return std::make_shared<MissingEngine>("parakeet", TranscriptionInput::perTrack);
}

std::shared_ptr<TranscriptionEngine> EngineResolver::cloudEngine(const std::string& name) {
    std::function<std::shared_ptr<TranscriptionEngine>(const std::string&)> cloud;
    {
        std::lock_guard guard(factoriesLock);
        cloud = registry().cloud;
    }
    if (cloud) return cloud(name);
    // Keeps the name asked for, so the error from prepare says which provider is missing.
    return std::make_shared<MissingEngine>(name, name == "openai" ? TranscriptionInput::mixed : TranscriptionInput::multichannel);
}

}  // namespace scribwell
