/*
 * Turns an audio file into timed transcript segments with a Whisper model. The configuration
 * decides where the model comes from and which digest it must have; the store fetches it and,
 * where needed, has a helper process try to load it. The engine hands the resulting path to the
 * runtime, then pulls 16 kHz mono chunks from a reader, gives each to the runtime and shifts the
 * returned times by the samples already done. Preparing, transcribing and releasing share one
 * mutex, so they never overlap.
 */
#include "scribwell/core/Engines/WhisperEngine.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/StandardError.h"
#include "platform/loader/BundledLibrary.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/SuppliedModel.h"
#include "scribwell/core/Engines/DedicatedThread.h"
#include "scribwell/core/LLM/Subprocess.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
constexpr double kRate = 16000;

}  // namespace

fs::path engineModelsDirectory(const std::string& kind) { return SuppliedModel::folder(kind); }

// A missing or null setting leaves the manifest as it is without a word; any other value that
// isn't a digest is reported and then ignored, so a typing error doesn't stop the program.
VerifiedModelStore::Manifest withConfiguredDigest(VerifiedModelStore::Manifest manifest, const std::string& group) {
    const auto v = Config::value({group, "sha256"}, Config::load());
    if (!v || v->is_null()) return manifest;
    // A value of another type, such as a number, becomes empty text, fails the length test and
    // gets the same warning as a malformed string.
    const std::string text = v->is_string() ? v->get<std::string>() : std::string();
    const bool hex = text.size() == 64 &&
                     std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!hex) {
        const std::string line = "warning: " + group + ".sha256 in " + Config::path().string() +
                                 " is not 64 hex digits — ignoring it\n";
        platform::writeStandardError(line);
        return manifest;
    }
    manifest.sha256 = text;
    return manifest;
}

const VerifiedModelStore::Manifest& WhisperModelStore::defaultManifest() {
    static const VerifiedModelStore::Manifest manifest{
        "large-v3-turbo-q5_0",
        SuppliedModel::whisperFileName(),
        "98aa99a0a9db05ae2342309f5096248665f7cba3",
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/98aa99a0a9db05ae2342309f5096248665f7cba3/"
        "ggml-large-v3-turbo-q5_0.bin?download=true",
        574041195,
        // No digest is compiled in: "whisper_model.sha256" in the
        // configuration sets one; otherwise the one the hub publishes for
        // this revision's file is learned and recorded.
        "",
    };
    return manifest;
}

// Works on a copy of the default. The configured digest is applied last, so it holds for a
// mirror's copy as well as for the hub's file.
VerifiedModelStore::Manifest WhisperModelStore::configuredManifest() {
    VerifiedModelStore::Manifest manifest = defaultManifest();
    const std::string base = brookvoice::ModelRegistry::baseURL();
    if (base != brookvoice::ModelRegistry::defaultBaseURL) {
        // A mirror holds the file where every other model of the hub is,
        // under its main revision; its copy's size is its own.
        manifest.downloadURL = base + "/ggerganov/whisper.cpp/resolve/main/" + manifest.fileName;
        // Zero marks the size as unknown; keeping 574041195 would hold the mirror's copy to the
        // size of the pinned revision.
        manifest.expectedBytes = 0;
    }
    return withConfiguredDigest(manifest, "whisper_model");
}

namespace {
// The helper is installed beside the program's libraries.
std::optional<fs::path> whisperCheckProgram() { return platform::BundledLibrary::program("scribwell-whisper-check"); }
}  // namespace

// Loading happens in a separate process, so a model that crashes the library ends the helper and
// not this program. The type thrown matters: `CheckUnavailable` means no verdict, any other error
// means the model is refused.
VerifiedModelStore::ModelCheck WhisperModelStore::loadCheck() {
    return [](const fs::path& file, std::stop_token stop) {
        const auto program = whisperCheckProgram();
        if (!program)
            throw VerifiedModelStore::CheckUnavailable("scribwell-whisper-check, which checks a Whisper model, is not "
                                                       "installed beside the program");
        Subprocess::Output output;
        try {
            // Reading a model of a few gigabytes from a slow disk takes a while.
            output = Subprocess::run(program->string(), {file.string()}, "", 900, stop);
        } catch (const platform::CancelledError&) {
            throw;
        } catch (const std::exception& e) {
            // Failing to run the helper says nothing about the model, so this must not count as a
            // refusal, which would get the file moved aside.
            throw VerifiedModelStore::CheckUnavailable(std::string("couldn't check the Whisper model: ") + e.what());
        }
        if (output.status == 0) return;
        std::string reason = output.stdoutData;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        // Only status 1 with some text is the helper's own explanation. With any other failing
        // status, what it printed may be unrelated output, so it is replaced by a message naming
        // the status.
        if (output.status != 1 || reason.empty())
            reason = "whisper.cpp stopped while loading " + file.filename().string() + " (status " +
                     std::to_string(output.status) + ")";
        throw std::runtime_error(reason);
    };
}

WhisperModelStore::WhisperModelStore(std::optional<fs::path> directory,
                                     std::optional<VerifiedModelStore::Manifest> manifest,
                                     VerifiedModelStore::Downloader downloader)
    : store(directory ? *directory : engineModelsDirectory("whisper"), manifest ? *manifest : configuredManifest(),
            std::move(downloader)) {
    // Without this, a supplied file or a mirror's copy would be taken without trying to load it.
    store.setCheck(loadCheck());
}



WhisperPCMReader::WhisperPCMReader(const fs::path& audio, int64_t maximumSamples) : maximumSamples_(maximumSamples) {
    if (maximumSamples < 1) throw WhisperEngineError::invalidChunkDuration();
    auto file = platform::AudioFile::open(audio);
    // The rate test is written as a negation so that NaN is refused too.
    if (file->frames() <= 0 || !(file->sampleRate() > 0)) throw WhisperEngineError::unreadableAudio(audio);
    // Frames are rescaled to the output rate: 441000 frames at 44100 Hz give 160000 samples. This
    // must come before the file is moved into the stream.
    estimatedSampleCount_ = std::llround(static_cast<double>(file->frames()) * kRate / file->sampleRate());
    stream_ = std::make_unique<platform::MonoAudioStream>(std::move(file), kRate, platform::MonoAudioStream::averageChannels);
}

// Returns at most `maximumSamples_` samples, and nothing once the audio has ended; a chunk is
// never empty.
std::optional<std::vector<float>> WhisperPCMReader::nextChunk() {
    if (reachedEnd_) return std::nullopt;
    // Room for what the file still holds by its declared length (a short
    // audio file never costs a whole chunk); more is made, up to the chunk's
    // limit, when it delivers more than it declared.
    constexpr int64_t margin = 4096;
    // With 480000 samples estimated and 470000 delivered, this gives 14096. The margin leaves
    // space for the read that finds the end, so a correct estimate needs no second allocation.
    const int64_t expected = std::max<int64_t>(estimatedSampleCount_ - delivered_, 0) + margin;
    std::vector<float> chunk;
    int64_t filled = 0;
    for (;;) {
        if (filled == static_cast<int64_t>(chunk.size())) {
            if (filled >= maximumSamples_) break;
            // After the first pass the buffer doubles, so 14096 filled samples grow to 28192,
            // unless the chunk's limit is lower.
            const int64_t room = filled == 0 ? expected : std::max<int64_t>(filled, margin);
            try {
                chunk.resize(static_cast<size_t>(std::min(filled + room, maximumSamples_)));
            } catch (const std::bad_alloc&) {
                reachedEnd_ = true;
                if (filled == 0) return std::nullopt;
                break;
            }
        }
        int64_t n = stream_->read(chunk.data() + filled, static_cast<int64_t>(chunk.size()) - filled);
        if (n <= 0) {
            reachedEnd_ = true;
            break;
        }
        filled += n;
    }
    // Reached when the previous chunk ended exactly at the end of the audio.
    if (filled == 0) {
        reachedEnd_ = true;
        return std::nullopt;
    }
    // Cuts off the unused room, which would otherwise reach the runtime as trailing silence.
    chunk.resize(static_cast<size_t>(filled));
    delivered_ += filled;
    return chunk;
}

// Members are initialized in declaration order, so `model_` must be declared before `modelStore_`,
// which moves from the store the id is read from. A duration of 30 gives 480000 samples; one that
// isn't finite gives 0, which `transcribe` refuses. The clamp keeps the product within what
// `llround` can return.
WhisperEngine::WhisperEngine(WhisperModelStore modelStore, std::unique_ptr<WhisperRuntime> runtime,
                             const std::vector<std::string>& expectedLanguages, double chunkDuration,
                             std::function<void(const Progress&)> progress)
    : model_(modelStore.store.manifest().id),
      modelStore_(std::move(modelStore)),
      runtime_(std::move(runtime)),
      maximumSamples_(std::isfinite(chunkDuration) ? std::llround(std::clamp(chunkDuration, -1e9, 1e9) * kRate) : 0),
      progress_(std::move(progress)) {
    // With no expected language or several, `language_` keeps its initial value.
    if (expectedLanguages.size() == 1) language_ = expectedLanguages.front();
}

void WhisperEngine::prepare(std::stop_token stop) {
    std::lock_guard guard(calls_);
    fs::path file = modelStore_.store.download(
        [this](const VerifiedModelStore::Progress& p) { report(Downloading{p}); }, stop);
    // The lambda refers to the local `file`, so this relies on `run` returning only after the load
    // has ended.
    DedicatedThread::run("whisper load", [&] { runtime_->prepare(file); });
}

std::vector<TranscriptSegment> WhisperEngine::transcribe(const fs::path& audio, std::stop_token stop) {
    std::lock_guard guard(calls_);
    if (maximumSamples_ < 1) throw WhisperEngineError::invalidChunkDuration();
    std::unique_ptr<WhisperPCMReader> reader;
    try {
        reader = std::make_unique<WhisperPCMReader>(audio, maximumSamples_);
    } catch (const WhisperEngineError&) {
        // Passed on unchanged so the error keeps its own kind; anything else is wrapped as
        // unreadable audio with its cause.
        throw;
    } catch (...) {
        throw WhisperEngineError::unreadableAudio(audio, std::current_exception());
    }
    std::vector<TranscriptSegment> segments;
    int64_t done = 0;
    for (;;) {
        std::optional<std::vector<float>> chunk;
        try {
            chunk = reader->nextChunk();
        } catch (const platform::CancelledError&) {
            throw;
        } catch (const WhisperEngineError&) {
            throw;
        } catch (...) {
            throw WhisperEngineError::unreadableAudio(audio, std::current_exception());
        }
        if (!chunk) {
            report(Transcribing{1.0});
            return segments;
        }
        platform::throwIfCancelled(stop);
        const int64_t length = static_cast<int64_t>(chunk->size());
        // The estimate can fall short of what is delivered. With 900000 estimated, 480000 done and
        // a chunk of 480000, the total becomes 960000, and half of that chunk reports 0.75.
        const double total = static_cast<double>(std::max(done + length, reader->estimatedSampleCount()));
        auto found = runtime_->transcribe(
            *chunk, language_,
            [this, done, length, total](double p) {
                report(Transcribing{std::min((static_cast<double>(done) + p * static_cast<double>(length)) / total, 1.0)});
            },
            stop);
        // The runtime's times count from the start of the chunk: after 480000 samples the offset
        // is 30, so a segment at 2.5 s lands at 32.5 s.
        const double offset = static_cast<double>(done) / kRate;
        for (const auto& s : found) {
            std::string text = trimmedText(s.text);
            if (text.empty()) continue;
            // A time the library can't express is no time at all: skip the line.
            if (!std::isfinite(s.start) || !std::isfinite(s.end)) continue;
            segments.push_back(TranscriptSegment{s.start + offset, s.end + offset, std::move(text), std::nullopt});
        }
        // Position is kept in whole samples, so offsets gather no rounding error over a long
        // recording.
        done += length;
    }
}

// Waits for a running `prepare` or `transcribe`, so the runtime isn't released in the middle of a
// call.
void WhisperEngine::release() {
    std::lock_guard guard(calls_);
    runtime_->release();
}

}  // namespace scribwell
