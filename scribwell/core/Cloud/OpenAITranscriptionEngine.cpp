/*
 * Transcribes a mixed recording, cutting it up when it is larger than the request limit.
 * transcribe gets the pieces from sliced, takes each piece's answer from the cache or from send,
 * and lets segments shift its times by the piece's offset. Pieces are handled in order and
 * appended without sorting. The cut files are removed once every piece has an answer, while the
 * cached answers stay. A mutex held for the whole call keeps two runs on one engine from sharing
 * the slices folder.
 */
#include "scribwell/core/Cloud/OpenAITranscriptionEngine.h"

#include <algorithm>
#include <system_error>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Audio/AudioSlicer.h"
#include "scribwell/core/Cloud/CloudAudio.h"
#include "scribwell/core/Cloud/ProviderCache.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/MeetingLanguages.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace {

constexpr const char* slicesFolder = "openai-slices";

// Treats a missing key and a null alike, as no value; a value of the wrong type still throws.
template <class T>
std::optional<T> optionalField(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

double numberField(const nlohmann::json& object, const char* key) {
    const auto& value = object.at(key);
    if (!value.is_number()) throw std::invalid_argument(std::string(key) + " is not a number");
    return value.get<double>();
}

}  // namespace

OpenAITranscriptionEngine::Response OpenAITranscriptionEngine::Response::fromJSON(const nlohmann::json& json) {
    // find() on a JSON value that isn't an object finds nothing, so without this check an array or
    // a string would pass as a valid but empty answer, also when read from the cache.
    if (!json.is_object()) throw std::invalid_argument("not an object");
    Response r;
    r.text = optionalField<std::string>(json, "text");
    if (auto it = json.find("duration"); it != json.end() && !it->is_null()) {
        if (!it->is_number()) throw std::invalid_argument("duration is not a number");
        r.duration = it->get<double>();
    }
    // A missing or null list leaves segments unset and an empty array sets an empty list; the
    // segments method falls back to the plain text in both cases. A malformed entry throws and
    // rejects the whole answer.
    if (auto it = json.find("segments"); it != json.end() && !it->is_null()) {
        std::vector<Segment> list;
        for (const auto& s : it->get_ref<const nlohmann::json::array_t&>()) {
            Segment segment;
            segment.start = numberField(s, "start");
            segment.end = numberField(s, "end");
            segment.text = s.at("text").get<std::string>();
            segment.speaker = optionalField<std::string>(s, "speaker");
            list.push_back(std::move(segment));
        }
        r.segments = std::move(list);
    }
    return r;
}

OpenAITranscriptionEngine::Options OpenAITranscriptionEngine::configured(int64_t requestLimit) {
    Options options;
    options.apiKey = Config::openAIKey();
    options.model = Config::openAITranscriptionModel();
    options.expected = MeetingLanguages::expected(Config::text(Config::Key::transcriptionLanguage, Config::load()));
    options.requestLimit = requestLimit;
    return options;
}

OpenAITranscriptionEngine::OpenAITranscriptionEngine(Options options)
    : model_(std::move(options.model)),
      expected_(std::move(options.expected)),
      requestLimit_(options.requestLimit),
      baseURL_(std::move(options.baseURL)),
      http_(CloudService::openAI, options.retry, std::move(options.sleep)) {
    if (!options.apiKey || options.apiKey->empty()) throw EngineError::noAPIKey(CloudService::openAI);
    apiKey_ = *options.apiKey;
}

std::vector<TranscriptSegment> OpenAITranscriptionEngine::transcribe(const std::filesystem::path& mixed,
                                                                     std::stop_token stop) {
    std::lock_guard lock(calls_);
    const auto folder = mixed.parent_path();
    const auto pieces = sliced(mixed);
    const int count = static_cast<int>(pieces.size());
    if (count >= 2)
        cloudProgressLine(name_, std::to_string(count) + " pieces — the mix is over the API's limit");

    std::vector<TranscriptSegment> all;
    for (int i = 0; i < count; ++i) {
        platform::throwIfCancelled(stop);
        const auto cache = cacheURL(folder, mixed, i, count);
        std::optional<Response> answer;
        if (auto bytes = platform::readFileBeneath(cache.parent_path(), cache.filename().string())) {
            try {
                answer = Response::fromJSON(platform::parseJson(*bytes));
                cloudProgressLine(name_, "reusing cached " + cache.filename().string());
            } catch (const std::exception&) {
                // A cached file that can't be parsed counts as missing, so the piece is sent again
                // and its file overwritten.
                answer.reset();
            }
        }
        if (!answer) {
            const std::string bytes = send(pieces[i].url, stop);
            // Decoded before it is stored, so an answer that makes decoding throw never reaches
            // the cache.
            answer = http_.decode<Response>(bytes, "transcription");
            try {
                platform::AtomicWriteOptions write;
                write.newFileMode = platform::privateFileMode;
                platform::writeAtomicallyBeneath(cache.parent_path(), cache.filename().string(), bytes, write);
            } catch (const std::exception&) {
                // The answer is used all the same; the next run asks again.
            }
        }
        // Each piece is a request of its own, so speaker names don't carry over between pieces.
        // The piece number keeps them apart: "A" in the second piece becomes "2A". A mix sent
        // whole keeps the names as they came.
        auto prefix = count == 1 ? std::nullopt : std::optional<std::string>(std::to_string(i + 1));
        auto part = segments(*answer, pieces[i].offset, prefix);
        all.insert(all.end(), part.begin(), part.end());
    }
    // Runs before the check for an empty result, so the slices also go when no speech was found.
    // An exception or cancellation in the loop skips it and leaves them on disk.
    discardSlices(pieces, mixed);
    if (all.empty()) throw EngineError::empty(CloudService::openAI);
    return all;
}

// Returns the mix itself as the only piece, at offset 0, when it fits the limit or when its size
// or duration can't be determined.
std::vector<OpenAITranscriptionEngine::Piece> OpenAITranscriptionEngine::sliced(const std::filesystem::path& mixed) const {
    const std::vector<Piece> whole{{mixed, 0}};
    std::error_code ec;
    const auto size = std::filesystem::file_size(mixed, ec);
    if (ec) return whole;
    // The sign is tested before the cast because a negative limit would turn into a huge unsigned
    // number and let a file of any size through.
    if (requestLimit_ >= 0 && static_cast<uintmax_t>(requestLimit_) >= size) return whole;
    const double seconds = CloudAudio::durationOrZero(mixed);
    // Written as !(seconds > 0) so that NaN is caught too; the division below also needs a size
    // above zero.
    if (size < 1 || !(seconds > 0)) return whole;
    // Converts the limit to seconds at the mix's average bytes per second and keeps 15% in
    // reserve, since parts of the file may be denser than the average. A 52428800-byte mix of 3600
    // seconds with a limit of 26214400 gives 0.85 * 3600 / 2 = 1530 seconds. Pieces are never
    // planned shorter than 60 seconds.
    const double every =
        std::max(static_cast<double>(requestLimit_) * 0.85 * seconds / static_cast<double>(size), 60.0);
    std::vector<Piece> pieces;
    for (const auto& slice : AudioSlicer::slice(mixed, every, mixed.parent_path() / slicesFolder))
        pieces.push_back({slice.url, slice.offset});
    return pieces;
}

// Everything that shapes the answer goes into the digest: file name, model, language, limit and
// piece count. Answers from a different cut are therefore not mistaken for this one's. Index 1 of
// 3 ends in ".2.json"; a mix sent whole gets no number.
std::filesystem::path OpenAITranscriptionEngine::cacheURL(const std::filesystem::path& folder,
                                                          const std::filesystem::path& mixed, int index,
                                                          int count) const {
    const std::string digest = ProviderCache::digest({mixed.filename().string(), model_,
                                                      expected_.size() == 1 ? expected_.front() : "detect",
                                                      std::to_string(requestLimit_), std::to_string(count)});
    std::string name = "transcript." + name_ + "." + digest;
    if (count >= 2) name += "." + std::to_string(index + 1);
    return folder / (name + ".json");
}

std::string OpenAITranscriptionEngine::send(const std::filesystem::path& audio, std::stop_token stop) const {
    std::vector<std::pair<std::string, std::string>> fields{
        {"model", model_}, {"response_format", "diarized_json"}, {"chunking_strategy", "auto"}};
    // The language is sent only when exactly one is expected. With none or several the field is
    // left out, which cacheURL records as "detect"; the two conditions must stay the same.
    if (expected_.size() == 1) fields.emplace_back("language", expected_.front());
    const std::string boundary = "scribwell." + newUuidText();
    // Meeting audio: the body file lives in the private scratch folder.
    ScratchFile body(ScratchFile::create("Vesk ScribWell-" + name_ + "-" + newUuidText() + "-", ".multipart"));
    // Writes the body with the boundary that the content-type header repeats below; the two must
    // match for the parts to be found.
    CloudHTTP::writeMultipart(fields, audio, boundary, body.path());

    platform::HttpRequest request;
    request.method = "POST";
    request.url = serviceURL(baseURL_, "v1/audio/transcriptions");
    request.headers.emplace_back("content-type", "multipart/form-data; boundary=" + boundary);
    request.idleTimeoutSeconds = 1800;
    return http_.send(request, CloudHTTP::Body::file(body.path()), apiKey_, "transcription", false, std::nullopt, stop);
}

std::vector<TranscriptSegment> OpenAITranscriptionEngine::segments(const Response& response, double offset,
                                                                   const std::optional<std::string>& prefix) {
    std::vector<TranscriptSegment> out;
    if (response.segments && !response.segments->empty()) {
        for (const auto& s : *response.segments) {
            std::string text = trimmedText(s.text);
            if (text.empty()) continue;
            std::optional<std::string> speaker = s.speaker;
            // A segment without a speaker stays without one; the piece number alone is not used as
            // a label.
            if (speaker && prefix) speaker = *prefix + *speaker;
            out.push_back({offset + s.start, offset + std::max(s.start, s.end), std::move(text), std::move(speaker)});
        }
        // Once the answer lists segments, the plain text is not consulted, even if they were all
        // blank.
        return out;
    }
    std::string text = trimmedText(response.text.value_or(""));
    if (text.empty()) return out;
    // Without a duration in the answer the segment has zero length at the piece's offset.
    out.push_back({offset, offset + response.duration.value_or(0), std::move(text), std::nullopt});
    return out;
}

// Does nothing when the mix was sent whole, as no slices were cut. Otherwise it removes the whole
// folder, and a failure to do so is ignored because the transcript is already complete.
void OpenAITranscriptionEngine::discardSlices(const std::vector<Piece>& pieces, const std::filesystem::path& mixed) {
    if (std::all_of(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.url == mixed; })) return;
    std::error_code ec;
    std::filesystem::remove_all(mixed.parent_path() / slicesFolder, ec);
}

}  // namespace scribwell
