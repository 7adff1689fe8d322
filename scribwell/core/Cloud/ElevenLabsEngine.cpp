/*
 * Turns a recording into labelled speaker turns with one request per audio channel. For each
 * channel transcribe first looks for a cached answer; failing that, it uploads the audio through
 * send, decodes the reply and stores its raw bytes. Both routes end in segments, which joins timed
 * words into turns and names the voices through label. The form fields go into both the request
 * and the cache name, so changing one also makes older cached answers stop matching. A mutex held
 * for the whole of transcribe keeps calls on one engine from overlapping.
 */
#include "scribwell/core/Cloud/ElevenLabsEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Audio/AudioChannelExtractor.h"
#include "scribwell/core/Cloud/CloudAudio.h"
#include "scribwell/core/Cloud/ProviderCache.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace {

// Throws when the key is missing or its value isn't a number, which rejects the whole answer: a
// word without times can't be placed in a turn.
double number(const nlohmann::json& object, const char* key) {
    const auto& value = object.at(key);
    if (!value.is_number()) throw std::invalid_argument(std::string(key) + " is not a number");
    return value.get<double>();
}

}  // namespace

// Only "text" and a word's "speaker_id" may be missing or null. "words" must be an array, and one
// malformed word makes the whole parse throw; for a cached file, transcribe then asks the service
// again.
ElevenLabsEngine::Response ElevenLabsEngine::Response::fromJSON(const nlohmann::json& json) {
    Response r;
    if (auto it = json.find("text"); it != json.end() && !it->is_null()) r.text = it->get<std::string>();
    for (const auto& w : json.at("words").get_ref<const nlohmann::json::array_t&>()) {
        Word word;
        word.start = number(w, "start");
        word.end = number(w, "end");
        word.text = w.at("text").get<std::string>();
        word.type = w.at("type").get<std::string>();
        if (auto it = w.find("speaker_id"); it != w.end() && !it->is_null()) word.speakerId = it->get<std::string>();
        r.words.push_back(std::move(word));
    }
    return r;
}

const std::vector<std::pair<std::string, std::string>>& ElevenLabsEngine::formFields() {
    static const std::vector<std::pair<std::string, std::string>> fields{
        {"model_id", "scribe_v2"}, {"timestamps_granularity", "word"}, {"tag_audio_events", "false"}, {"diarize", "true"}};
    return fields;
}

ElevenLabsEngine::Options ElevenLabsEngine::configured() {
    Options options;
    options.apiKey = Config::elevenLabsKey();
    return options;
}

ElevenLabsEngine::ElevenLabsEngine(Options options)
    : baseURL_(std::move(options.baseURL)), http_(CloudService::elevenLabs, options.retry, std::move(options.sleep)) {
    // An empty key is refused just like a missing one, so the other methods can rely on apiKey_
    // being non-empty.
    if (!options.apiKey || options.apiKey->empty()) throw EngineError::noAPIKey(CloudService::elevenLabs);
    apiKey_ = *options.apiKey;
}

std::vector<TranscriptSegment> ElevenLabsEngine::transcribe(const std::filesystem::path& audio, std::stop_token stop) {
    std::lock_guard lock(calls_);
    const double duration = CloudAudio::duration(audio);
    const int channels = CloudAudio::channelCount(audio);

    std::vector<TranscriptSegment> all;
    for (int i = 0; i < channels; ++i) {
        platform::throwIfCancelled(stop);
        // A single-channel file gets no tag: it is sent as it stands, its cache name has no
        // channel suffix and its labels no number. With two channels, i = 0 gives tag 0, the
        // suffix ".channel1" and labels such as "1A".
        const std::optional<int> tag = channels == 1 ? std::nullopt : std::optional<int>(i);
        const auto cache = cacheURL(audio, tag);
        if (auto bytes = platform::readFileBeneath(cache.parent_path(), cache.filename().string())) {
            std::optional<Response> cached;
            // A cached file that doesn't parse is treated as absent: cached stays empty, the
            // channel is requested again and the new answer is written under the same name.
            try {
                cached = Response::fromJSON(platform::parseJson(*bytes));
            } catch (const std::exception&) {
            }
            if (cached) {
                auto part = segments(*cached, duration, tag);
                all.insert(all.end(), part.begin(), part.end());
                continue;
            }
        }

        ScratchFile channelFile;
        std::filesystem::path toSend = audio;
        if (tag) {
            // Meeting audio: the channel copy lives in the private scratch folder.
            channelFile.reset(ScratchFile::create(
                "scribwell-elevenlabs-" + newUuidText() + "-channel" + std::to_string(i + 1) + "-", ".m4a"));
            const auto target = channelFile.path();
            // get() waits for the extraction, so the locals captured by reference outlive the task
            // and the channel file is written before it is sent.
            platform::runAsync([&] { AudioChannelExtractor::extract(i, audio, target); }).get();
            toSend = target;
        }
        const std::string bytes = send(toSend, stop);
        // Decoding comes before the cache write, so an answer that makes it throw is never stored.
        const Response response = http_.decode<Response>(bytes, "transcription");
        // Failing to store the answer doesn't fail the transcription; the copy in memory is used
        // and a later run has to ask again.
        try {
            platform::AtomicWriteOptions write;
            write.newFileMode = platform::privateFileMode;
            platform::writeAtomicallyBeneath(cache.parent_path(), cache.filename().string(), bytes, write);
        } catch (const std::exception&) {
        }
        channelFile.remove();
        auto part = segments(response, duration, tag);
        all.insert(all.end(), part.begin(), part.end());
    }
    if (all.empty()) throw EngineError::empty(CloudService::elevenLabs);
    // The channels were appended one after the other, so sorting by start interleaves them. Being
    // stable, it keeps the lower channel first when two turns start at the same time.
    std::stable_sort(all.begin(), all.end(),
                     [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start < b.start; });
    return all;
}

std::string ElevenLabsEngine::send(const std::filesystem::path& audio, std::stop_token stop) const {
    // The same boundary must reach both the body file and the content-type header, or the receiver
    // can't split the parts.
    const std::string boundary = "scribwell." + newUuidText();
    ScratchFile body(ScratchFile::create("Vesk ScribWell-" + name_ + "-" + newUuidText() + "-", ".multipart"));
    CloudHTTP::writeMultipart(formFields(), audio, boundary, body.path());

    platform::HttpRequest request;
    request.method = "POST";
    request.url = serviceURL(baseURL_, "v1/speech-to-text");
    request.headers.emplace_back("content-type", "multipart/form-data; boundary=" + boundary);
    request.idleTimeoutSeconds = 1800;
    return http_.send(request, CloudHTTP::Body::file(body.path()), apiKey_, "transcription", false, std::nullopt, stop);
}

// The digest covers the audio's file name, the model and the form fields, not the audio's content.
// The "transcript.elevenlabs." start and ".json" end are what ProviderCache::isCacheName looks
// for. Channel 1 ends in ".channel2.json".
std::filesystem::path ElevenLabsEngine::cacheURL(const std::filesystem::path& audio, std::optional<int> channel) {
    std::vector<std::string> parts{audio.filename().string(), "scribe_v2"};
    for (const auto& [name, value] : formFields()) parts.push_back(name + "=" + value);
    std::string name = "transcript.elevenlabs." + ProviderCache::digest(parts);
    if (channel) name += ".channel" + std::to_string(*channel + 1);
    return audio.parent_path() / (name + ".json");
}

// Maps "speaker_0" to "A", "speaker_25" to "Z", "speaker_26" to "AA" and "speaker_51" to "AZ".
// From 52 on, and for ids of another form, the id is returned unchanged. The bare "speaker", which
// segments uses when no voice is known, gives an empty label.
std::string ElevenLabsEngine::label(const std::string& id) {
    static const std::string prefix = "speaker_";
    static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (id.rfind(prefix, 0) == 0) {
        const std::string rest = id.substr(prefix.size());
        int n = -1;
        const bool digitsOnly =
            !rest.empty() && std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); });
        if (digitsOnly) {
            auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
            // A number too large for int ends here with n = -1, so both letter ranges are skipped
            // and the id itself is returned.
            if (ec != std::errc() || end != rest.data() + rest.size()) n = -1;
        }
        if (n >= 0 && n < 26) return std::string(1, letters[n]);
        if (n >= 26 && n <= 51) return "A" + std::string(1, letters[n - 26]);
    }
    if (id == "speaker") return "";
    return id;
}

std::vector<TranscriptSegment> ElevenLabsEngine::segments(const Response& response, double duration,
                                                          std::optional<int> channel) {
    std::vector<TranscriptSegment> out;
    // Without a usable duration nothing can be clamped to the recording, so even the plain-text
    // fallback is skipped.
    if (!std::isfinite(duration) || duration <= 0) return out;
    const std::string prefix = channel ? std::to_string(*channel + 1) : "";

    struct Turn {
        double start, end;
        std::string text, label;
    };
    std::vector<Turn> turns;
    std::optional<std::string> lastSpeaker;
    for (const auto& word : response.words) {
        if (!std::isfinite(word.start) || !std::isfinite(word.end)) continue;
        // A word without a speaker id is given to the speaker of the last kept word. Before there
        // is one, the label is just the channel number, or empty for a single-channel file.
        const std::string speaker = word.speakerId ? *word.speakerId : lastSpeaker.value_or("speaker");
        const std::string labelText = prefix + label(speaker);
        if (word.type == "spacing") {
            // Spacing only adds text to a turn with the same label; it never opens a turn or moves
            // its end, so it doesn't affect the pause measured below.
            if (!turns.empty() && turns.back().label == labelText) turns.back().text += word.text;
            continue;
        }
        if (word.type != "word") continue;
        // Clamps the word to the recording and drops it if no length remains. With a duration of
        // 10, a word at 9.8 to 10.4 becomes 9.8 to 10, and one starting at 10.1 is dropped.
        const double start = std::max(word.start, 0.0);
        const double end = std::min(word.end, duration);
        if (!(start < duration) || !(start < end)) continue;
        // A turn goes on while the label stays the same and the pause is at most 1.5 seconds:
        // after a turn ending at 4.0, a word at 5.5 joins it and one at 5.6 starts a new one.
        if (!turns.empty() && turns.back().label == labelText && start - turns.back().end <= 1.5) {
            turns.back().text += word.text;
            // Words can overlap, so a shorter later word must not pull the end back.
            turns.back().end = std::max(turns.back().end, end);
        } else {
            turns.push_back({start, end, word.text, labelText});
        }
        lastSpeaker = speaker;
    }
    for (const auto& turn : turns) {
        std::string text = trimmedText(turn.text);
        if (text.empty()) continue;
        out.push_back({turn.start, turn.end, std::move(text),
                       turn.label.empty() ? std::nullopt : std::optional<std::string>(turn.label)});
    }
    if (!out.empty()) return out;
    // When no turn is left, the answer's full text becomes one segment over the whole recording,
    // labelled with the channel number alone because no voice is known.
    std::string text = trimmedText(response.text.value_or(""));
    if (text.empty()) return out;
    out.push_back({0, duration, std::move(text), channel ? std::optional<std::string>(prefix) : std::nullopt});
    return out;
}

}  // namespace scribwell
