/*
 * Turns an audio file into transcript segments with the Parakeet model, behind a Recogniser of
 * three functions: load, pass and cleanup. The order is prepare, transcribe as often as needed,
 * release; these three take the same lock, so a release waits for a running transcription. The
 * constructor turns the language setting into the expected languages, and transcribe uses them to
 * choose a script hint, with a second pass over the audio when they span several scripts. The
 * result is then cut into segments by word timings, or kept as one segment when there are none.
 */
#include "scribwell/core/Parakeet/ParakeetEngine.h"

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/TdtDecoderState.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/StandardError.h"
#include "platform/media/AudioFile.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Sessions/MeetingLanguages.h"
#include "scribwell/core/Sessions/SessionLog.h"

namespace scribwell {
namespace fs = std::filesystem;
using brookvoice::AsrModelVersion;
using brookvoice::Language;

namespace {
void warn(const std::string& line) {
    std::string text = line + "\n";
    platform::writeStandardError(text);
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of non-ASCII text can be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Decodes UTF-8 into code points; invalid bytes count as nothing.
std::vector<char32_t> scalars(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence; 0 means it can't start one. "Я" is D0
        // AF: D0 says two bytes and leaves 10 hex, AF adds its low six bits, 2F, which makes 42F
        // hex.
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 2) ok = false;
            cp = (cp << 6) | (next & 0x3f);
        }
        if (ok) out.push_back(cp);
        // After a broken sequence only one byte is skipped, so that a valid character starting
        // inside it is still found.
        i += ok ? length : 1;
    }
    return out;
}
}  // namespace

ParakeetEngineError ParakeetEngineError::unreadableAudio(const fs::path& file, std::exception_ptr underlying) {
    return ParakeetEngineError(Kind::unreadableAudio, unreadableAudioText(file, underlying));
}

ParakeetEngineError ParakeetEngineError::notPrepared() {
    return ParakeetEngineError(Kind::notPrepared, "parakeet engine used before prepare()");
}

ParakeetEngineError ParakeetEngineError::modelNotPublished(AsrModelVersion version) {
    return ParakeetEngineError(Kind::modelNotPublished,
                               UnpublishedModel::englishSentence(version == AsrModelVersion::v2
                                                                     ? UnpublishedModel::Which::parakeetV2
                                                                     : UnpublishedModel::Which::parakeetV3));
}

ParakeetEngine::Recogniser ParakeetEngine::Recogniser::package() {
    // The three functions share this slot: load fills it, pass reads it, cleanup empties it. The
    // outer pointer keeps the slot alive as long as one of them exists, and the inner one is null
    // until a load succeeds.
    auto manager = std::make_shared<std::shared_ptr<brookvoice::AsrManager>>();
    Recogniser r;
    r.load = [manager](AsrModelVersion version, std::stop_token stop) {
        std::shared_ptr<brookvoice::AsrManager> created;
        try {
            auto folder = brookvoice::AsrModels::download(std::nullopt, false, version,
                                                          brookvoice::ParakeetEncoderPrecision::int8, {}, stop);
            auto models = brookvoice::AsrModels::load(folder, std::nullopt, version,
                                                      brookvoice::ParakeetEncoderPrecision::int8, std::nullopt, {}, stop);
            created = brookvoice::AsrManager::create(brookvoice::ASRConfig::defaultConfig());
            created->loadModels(models);
        } catch (const platform::CancelledError&) {
            throw;
        } catch (const std::exception& e) {
            // A stop can surface as some other exception from the download or the load. It is
            // reported as a cancellation, so that the user isn't told the model is unavailable.
            if (stop.stop_requested()) throw platform::CancelledError();
            // The hub's own words (addresses, host names) stay in the log:
            // the session's, when the model is loaded for one.
            const std::string line = std::string("parakeet models unavailable: ") + e.what();
            if (!SessionLog::appendToCurrent(line)) warn(line);
            throw ParakeetEngineError::modelNotPublished(version);
        }
        *manager = created;
    };
    r.pass = [manager](const fs::path& audio, std::optional<Language> hint, std::stop_token stop) {
        if (!*manager) throw ParakeetEngineError::notPrepared();
        // Each pass gets a new decoder state, so a second pass over the same audio starts without
        // anything left from the first.
        brookvoice::TdtDecoderState state(2);
        return (*manager)->transcribe(audio, state, hint, stop);
    };
    r.cleanup = [manager] {
        if (*manager) (*manager)->cleanup();
        manager->reset();
    };
    return r;
}

AsrModelVersion ParakeetEngine::configuredVersion() {
    const std::string value = Config::transcriptionModel();
    if (value == "v3") return AsrModelVersion::v3;
    if (value == "v2") return AsrModelVersion::v2;
    warn("warning: unknown parakeet model \"" + value + "\" \u2014 using v3");
    return AsrModelVersion::v3;
}

ParakeetEngine::ParakeetEngine(AsrModelVersion version, Recogniser recogniser)
    : version_(version), recogniser_(std::move(recogniser)) {
    const auto setting = Config::text(Config::Key::transcriptionLanguage, Config::load());
    const auto codes = MeetingLanguages::expected(setting);
    const bool given = setting && !setting->empty();
    if (given && codes.empty())
        warn("warning: parakeet doesn't know language \"" + *setting + "\" \u2014 transcribing without a script hint");
    if (version == AsrModelVersion::v2) {
        // Version 2 returns below before the expected languages are filled in, so it runs without
        // a hint and its model name carries no languages.
        if (given && lower(*setting) != "en")
            warn("warning: parakeet v2 is English-only but language is \"" + *setting +
                 "\" \u2014 it will transcribe phonetic nonsense rather than fail; set transcription.model to \"v3\"");
        model_ = "parakeet-tdt-0.6b-v2-coreml";
        return;
    }
    // Codes the package has no language for are left out. With "en" and "ru" both known, the model
    // name ends in " (en+ru)".
    for (const auto& code : codes)
        if (auto language = brookvoice::languageFromRawValue(code)) expected_.push_back(*language);
    model_ = "parakeet-tdt-0.6b-v3-coreml";
    if (!expected_.empty()) {
        std::string joined;
        for (auto l : expected_) joined += (joined.empty() ? "" : "+") + std::string(brookvoice::rawValue(l));
        model_ += " (" + joined + ")";
    }
}

void ParakeetEngine::prepare(std::stop_token stop) {
    std::lock_guard guard(calls_);
    if (prepared_) return;
    recogniser_.load(version_, stop);
    // Set after the load has returned: a load that throws leaves the engine unprepared, and
    // prepare can be called again.
    prepared_ = true;
}

// Counts letters by code point range; digits, punctuation and the signs × and ÷, which lie among
// the Latin letters, count for nothing. "Привет team" has 6 Cyrillic letters against 4 Latin and
// gives Cyrillic. Text without a counted letter gives no script.
std::optional<ParakeetEngine::Script> ParakeetEngine::dominantScript(const std::string& text) {
    long latin = 0, cyrillic = 0, greek = 0;
    for (char32_t c : scalars(text)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF))
            ++latin;
        else if (c >= 0x400 && c <= 0x4FF)
            ++cyrillic;
        else if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF))
            ++greek;
    }
    std::optional<Script> best;
    long bestCount = 0;
    for (auto [script, count] : {std::pair{Script::latin, latin}, {Script::cyrillic, cyrillic}, {Script::greek, greek}}) {
        // Strictly greater, so a tie goes to the script listed first: "да ok" is 2 to 2 and gives
        // Latin.
        if (count > bestCount) {
            best = script;
            bestCount = count;
        }
    }
    return best;
}

std::vector<TranscriptSegment> ParakeetEngine::transcribe(const fs::path& audio, std::stop_token stop) {
    std::lock_guard guard(calls_);
    if (!prepared_) throw ParakeetEngineError::notPrepared();
    // The file is opened and checked before the model runs, so unreadable or empty audio gets an
    // error that names the file. The empty case is thrown inside the try and passed on as it is,
    // not wrapped a second time.
    try {
        auto file = platform::AudioFile::open(audio);
        if (file->frames() < 1) throw ParakeetEngineError::unreadableAudio(audio);
    } catch (const ParakeetEngineError&) {
        throw;
    } catch (...) {
        throw ParakeetEngineError::unreadableAudio(audio, std::current_exception());
    }
    auto pass = [&](std::optional<Language> hint) {
        if (!prepared_) throw ParakeetEngineError::notPrepared();
        return recogniser_.pass(audio, hint, stop);
    };
    bool oneScript = !expected_.empty();
    for (auto l : expected_)
        if (brookvoice::script(l) != brookvoice::script(expected_.front())) oneScript = false;
    // When all expected languages share a script, the first one stands for them and one pass is
    // enough.
    if (oneScript) return transcript(pass(expected_.front()));

    auto result = pass(std::nullopt);
    // The unhinted pass shows which script was spoken. With English and Russian expected and
    // mostly Cyrillic text, the audio is transcribed again with the Russian hint. If no expected
    // language uses that script, or none is expected, the first result stays.
    if (auto script = dominantScript(result.text); script && !expected_.empty()) {
        for (auto l : expected_) {
            if (brookvoice::script(l) == *script) {
                result = pass(l);
                break;
            }
        }
    }
    return transcript(result);
}

std::vector<TranscriptSegment> ParakeetEngine::transcript(const brookvoice::ASRResult& result) {
    auto words = result.tokenTimings ? brookvoice::buildWordTimings(*result.tokenTimings) : std::vector<brookvoice::WordTiming>{};
    // Without word timings the whole text becomes one segment from 0 to the audio's duration;
    // blank text gives no segment at all.
    if (!words.empty()) return segments(words);
    std::string text = trimmedText(result.text);
    if (text.empty()) return {};
    return {TranscriptSegment{0, result.duration, std::move(text), std::nullopt}};
}

std::vector<TranscriptSegment> ParakeetEngine::segments(const std::vector<brookvoice::WordTiming>& words) {
    std::vector<TranscriptSegment> out;
    // Points into the caller's words, which must stay unchanged until the last flush.
    std::vector<const brookvoice::WordTiming*> pending;
    auto flush = [&] {
        if (pending.empty()) return;
        std::string text;
        for (const auto* w : pending) text += (text.empty() ? "" : " ") + w->word;
        out.push_back(TranscriptSegment{pending.front()->startTime, pending.back()->endTime, std::move(text), std::nullopt});
        pending.clear();
    };
    for (const auto& word : words) {
        // Checked before the word is added, so the pause falls between two segments. A word
        // starting at 5.0 after one ending at 4.0 stays in the segment; one starting at 5.5 opens
        // a new one.
        if (!pending.empty() && word.startTime - pending.back()->endTime > 1.0) flush();
        pending.push_back(&word);
        const std::string& w = word.word;
        const char last = w.empty() ? '\0' : w.back();
        // Looks at the last character only, so "3.5" doesn't end a segment.
        if (last == '.' || last == '?' || last == '!')
            flush();
        else if (pending.size() >= 60)
            flush();
    }
    // Writes out the words left after the last break; with none left it does nothing.
    flush();
    return out;
}

void ParakeetEngine::release() {
    std::lock_guard guard(calls_);
    // Releasing twice, or before prepare, does nothing. After a release, transcribe throws until
    // prepare has loaded the model again.
    if (!prepared_) return;
    recogniser_.cleanup();
    prepared_ = false;
}

void registerParakeetEngine() {
    // Keeps whatever else has been registered.
    EngineResolver::Factories current = EngineResolver::factories();
    // The configured version is read each time an engine is made, not at registration, so a
    // changed setting reaches the next engine.
    current.parakeet = [] { return std::make_shared<ParakeetEngine>(ParakeetEngine::configuredVersion()); };
    EngineResolver::registerFactories(std::move(current));
}

}  // namespace scribwell
