/*
 * Runs one recording through a remote transcription job and returns segments in seconds.
 * `transcribe` looks for a cached answer first; without one, `result` resumes the job named in the
 * job file or goes through `upload`, `submit` and `poll`, each step needing what the one before
 * returned. The raw bytes of the final answer travel back beside the parsed response, so the cache
 * holds what the service sent and goes through the same parser as a live answer. The cache and job
 * files carry state from one call to the next, and their names depend on the request settings.
 */
#include "scribwell/core/Cloud/AssemblyAIEngine.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/net/Url.h"
#include "scribwell/core/Cloud/CloudAudio.h"
#include "scribwell/core/Cloud/ProviderCache.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/MeetingLanguages.h"
#include "scribwell/core/Support/TextJoin.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace {

// A missing key and an explicit null both give nothing; a value of another type than string
// throws.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

int64_t wholeNumber(const nlohmann::json& object, const char* key) {
    const auto& value = object.at(key);
    if (value.is_number_integer()) return value.get<int64_t>();
    // A whole number written as a float ("1500.0") is still whole.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bound lies just under the largest int64_t (about 9.223e18), since casting a double
        // beyond that range is undefined.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
    }
    throw std::invalid_argument(std::string(key) + " is not a whole number");
}

// The error_code overload reports a failure without throwing, and a file that does not exist is no
// error to it.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// A cache or job file that can't be written costs only its later reuse, so the failure must not
// take down a transcription that is otherwise going well.
void writeQuietly(const std::filesystem::path& path, std::string_view bytes) {
    try {
        platform::AtomicWriteOptions options;
        options.newFileMode = platform::privateFileMode;
        platform::writeAtomicallyBeneath(path.parent_path(), path.filename().string(), bytes, options);
    } catch (const std::exception&) {
    }
}

// The steady clock has no fixed epoch, so only differences between two readings mean anything;
// setting the system time does not move a deadline built on it.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ----- Wire records ------------------------------------------------------------

AssemblyAIEngine::UploadResponse AssemblyAIEngine::UploadResponse::fromJSON(const nlohmann::json& json) {
    return {json.at("upload_url").get<std::string>()};
}

AssemblyAIEngine::CreateResponse AssemblyAIEngine::CreateResponse::fromJSON(const nlohmann::json& json) {
    return {json.at("id").get<std::string>()};
}

// Only the status is required, because an answer for a job still under way need not carry a text
// or utterances yet. Fields of the wrong type throw, which `transcribe` takes as "no cache" when
// the bytes came from the cache file.
AssemblyAIEngine::TranscriptResponse AssemblyAIEngine::TranscriptResponse::fromJSON(const nlohmann::json& json) {
    TranscriptResponse r;
    r.status = json.at("status").get<std::string>();
    r.error = optionalText(json, "error");
    r.text = optionalText(json, "text");
    if (auto it = json.find("audio_duration"); it != json.end() && !it->is_null()) {
        if (!it->is_number()) throw std::invalid_argument("audio_duration is not a number");
        r.audioDuration = it->get<double>();
    }
    if (auto it = json.find("utterances"); it != json.end() && !it->is_null()) {
        std::vector<Utterance> list;
        // `get_ref` throws unless the value is an array; a plain loop would also walk the values
        // of an object.
        for (const auto& u : it->get_ref<const nlohmann::json::array_t&>()) {
            Utterance utterance;
            utterance.speaker = optionalText(u, "speaker");
            utterance.text = u.at("text").get<std::string>();
            utterance.start = wholeNumber(u, "start");
            utterance.end = wholeNumber(u, "end");
            list.push_back(std::move(utterance));
        }
        r.utterances = std::move(list);
    }
    return r;
}

// ----- Engine --------------------------------------------------------------------

AssemblyAIEngine::Options AssemblyAIEngine::configured() {
    Options options;
    options.apiKey = Config::assemblyAIKey();
    // Loaded once, so that the language and the speech model come from the same reading of the
    // settings.
    const auto loaded = Config::load();
    options.expected = MeetingLanguages::expected(Config::text(Config::Key::transcriptionLanguage, loaded));
    options.speechModel = Config::text(Config::Key::transcriptionAssemblyAISpeechModel, loaded);
    return options;
}

AssemblyAIEngine::AssemblyAIEngine(Options options)
    : expected_(std::move(options.expected)),
      speechModel_(std::move(options.speechModel)),
      baseURL_(std::move(options.baseURL)),
      http_(CloudService::assemblyAI, options.retry, std::move(options.sleep)),
      timing_(options.timing),
      now_(options.now ? std::move(options.now) : std::function<double()>(&steadySeconds)) {
    // An empty key counts as no key, so an engine that exists has something to send.
    if (!options.apiKey || options.apiKey->empty()) throw EngineError::noAPIKey(CloudService::assemblyAI);
    apiKey_ = *options.apiKey;
    // With no speech model and the languages en and de the label reads "universal · en+de"; with
    // no languages it ends in "auto-detect".
    model_ = speechModel_.value_or("universal") + " \u00B7 " + (expected_.empty() ? "auto-detect" : joined(expected_, "+"));
}

void AssemblyAIEngine::say(const std::string& text) const { cloudProgressLine(name_, text); }

std::vector<TranscriptSegment> AssemblyAIEngine::transcribe(const std::filesystem::path& audio, std::stop_token stop) {
    // Held through the whole call, polling included, so two calls on this engine can't both miss
    // the cache and submit the same audio twice.
    std::lock_guard lock(calls_);
    const double duration = CloudAudio::duration(audio);
    const bool multichannel = CloudAudio::channelCount(audio) >= 2;
    const auto cache = cacheURL(audio, multichannel);
    const auto job = jobURL(cache);

    std::optional<TranscriptResponse> response;
    if (auto bytes = platform::readFileBeneath(cache.parent_path(), cache.filename().string())) {
        // Anything that can't be parsed, or whose status is not "completed", is passed over and
        // the job path below runs as if there were no cache.
        try {
            auto cached = TranscriptResponse::fromJSON(platform::parseJson(*bytes));
            if (cached.status == "completed") {
                say("reusing cached " + cache.filename().string());
                response = std::move(cached);
            }
        } catch (const std::exception&) {
        }
    }
    if (!response) {
        auto [fresh, bytes] = result(audio, multichannel, job, stop);
        // The cache is written before the job file goes: if the process ends between the two, the
        // next call finds the answer, and a job file left over does no harm because it is read
        // only when the cache gives nothing.
        writeQuietly(cache, bytes);
        removeQuietly(job);
        response = std::move(fresh);
    }

    // Times arrive in milliseconds: a start of 1500 becomes 1.5 seconds. An empty list of
    // utterances is treated like a missing one and falls through to the plain text.
    if (response->utterances && !response->utterances->empty()) {
        std::vector<TranscriptSegment> list;
        for (const auto& u : *response->utterances)
            list.push_back({static_cast<double>(u.start) / 1000.0, static_cast<double>(u.end) / 1000.0, u.text,
                            u.speaker});
        return boundedSegments(list, duration);
    }
    // Without utterances the whole text becomes one segment over the full length, with no speaker.
    // Text that is empty once trimmed is an error, not an empty transcript.
    std::string text = trimmedText(response->text.value_or(""));
    if (text.empty()) throw EngineError::empty(CloudService::assemblyAI);
    return {{0, duration, std::move(text), std::nullopt}};
}

std::pair<AssemblyAIEngine::TranscriptResponse, std::string> AssemblyAIEngine::result(
    const std::filesystem::path& audio, bool multichannel, const std::filesystem::path& job, std::stop_token stop) {
    if (auto submitted = submittedJob(job)) {
        // A job file without a key digest is still tried with the present key; only a digest that
        // differs rules the job out beforehand.
        if (submitted->key && *submitted->key != digest(apiKey_)) {
            say(submitted->id + " was submitted with another key — submitting again");
            removeQuietly(job);
        } else {
            say("resuming " + submitted->id);
            try {
                return poll(submitted->id, job, stop);
            } catch (const CloudHTTP::Failure& failure) {
                const auto status = failure.status();
                // These three statuses mean the job can't be had with this key, so the code falls
                // through to a new upload. Other failures, and those without a status, are
                // rethrown with the job file left in place, so that a later call can resume.
                if (!status || (*status != 401 && *status != 403 && *status != 404)) throw;
                say(submitted->id + " is gone (" + failure.description() + ") — submitting again");
                removeQuietly(job);
            }
        }
    }
    const std::string url = upload(audio, stop);
    const std::string id = submit(url, multichannel, stop);
    say("submitted " + id);
    // Written before the polling starts, because a stop, a timeout or a crash during the long wait
    // would otherwise lose the id and cost another upload.
    writeQuietly(job, platform::jsonText(nlohmann::json{{"id", id}, {"key", digest(apiKey_)}}));
    return poll(id, job, stop);
}

std::string AssemblyAIEngine::upload(const std::filesystem::path& audio, std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = serviceURL(baseURL_, "v2/upload");
    request.headers.emplace_back("content-type", "application/octet-stream");
    // The upload is allowed 900 seconds of idling, against 60 for the small submit and poll
    // requests.
    request.idleTimeoutSeconds = 900;
    const std::string bytes =
        http_.send(request, CloudHTTP::Body::file(audio), apiKey_, "upload", false, std::nullopt, stop);
    return http_.decode<UploadResponse>(bytes, "upload").uploadURL;
}

std::string AssemblyAIEngine::submit(const std::string& audioURL, bool multichannel, std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = serviceURL(baseURL_, "v2/transcript");
    request.headers.emplace_back("content-type", "application/json");
    request.idleTimeoutSeconds = 60;
    request.body = requestBody(audioURL, expected_, speechModel_, multichannel).dump();
    const std::string bytes = http_.send(request, CloudHTTP::Body::none(), apiKey_, "submit", true, std::nullopt, stop);
    std::string id = http_.decode<CreateResponse>(bytes, "submit").id;
    // The id goes into later request paths: an unusable one is a bad answer.
    if (!usableJobId(id))
        throw CloudHTTP::Failure::malformed(name_, "submit", CloudHTTP::utf8Prefix(bytes, 400));
    return id;
}

// Wraps the polling loop to look after the job file. A transcript the service reports as failed
// would fail again on resuming, so its file is removed; other errors, a timeout among them, leave
// it for the next call.
std::pair<AssemblyAIEngine::TranscriptResponse, std::string> AssemblyAIEngine::poll(const std::string& id,
                                                                                    const std::filesystem::path& job,
                                                                                    std::stop_token stop) {
    try {
        return poll(id, stop);
    } catch (const EngineError& error) {
        if (error.kind() == EngineError::Kind::transcriptFailed) removeQuietly(job);
        throw;
    }
}

// Asks until the status is "completed" or "error"; any other status counts as still working. The
// deadline is checked only before a request, so the last request and the sleep after it may run
// past it. With the defaults, 10800 seconds at one request every 10 seconds makes at most about
// 1080 requests.
std::pair<AssemblyAIEngine::TranscriptResponse, std::string> AssemblyAIEngine::poll(const std::string& id,
                                                                                    std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "GET";
    // One encoded segment: an id from a job file can't reach another path.
    request.url = serviceURL(baseURL_, "v2/transcript/" + platform::url::encodePathSegment(id));
    request.idleTimeoutSeconds = 60;
    const double deadline = now_() + timing_.pollTimeout;
    int failures = 0;
    while (now_() < deadline) {
        std::string bytes;
        try {
            bytes = http_.send(request, CloudHTTP::Body::none(), apiKey_, "poll", true, CloudHTTP::RetryPolicy::once(),
                               stop);
        } catch (const CloudHTTP::Failure& failure) {
            // Only an unavailable service or a network error is waited out. Other failures leave
            // at once, which is how `result` comes to see a 404 for a job that is gone.
            if (failure.kind() != CloudHTTP::Failure::Kind::unavailable) throw;
            sitOut(std::current_exception(), failure.description(), failures, stop);
            continue;
        } catch (const platform::NetError& error) {
            sitOut(std::current_exception(), error.what(), failures, stop);
            continue;
        }
        // The limit applies to failures in a row: one answer received starts the count again.
        failures = 0;
        // Stands outside the try block, so an answer that can't be decoded ends the polling and is
        // not asked for again.
        auto response = http_.decode<TranscriptResponse>(bytes, "poll");
        if (response.status == "completed") return {std::move(response), std::move(bytes)};
        if (response.status == "error")
            throw EngineError::transcriptFailed(CloudService::assemblyAI, response.error.value_or("unknown"));
        http_.sleep()(timing_.pollInterval, stop);
    }
    throw EngineError::timedOut(CloudService::assemblyAI);
}

// Called from a catch block with the exception in flight, so that the original error can be
// rethrown once patience runs out. `failures` belongs to the polling loop, which resets it. With
// the default of 12, the 13th failure in a row is rethrown.
void AssemblyAIEngine::sitOut(std::exception_ptr error, const std::string& description, int& failures,
                              std::stop_token stop) {
    ++failures;
    if (failures > timing_.tolerablePollFailures) std::rethrow_exception(error);
    say("poll failed (" + description + ") — asking again shortly");
    // Doubles the interval with each failure: from 10 seconds the waits are 20, 40, 80 and 160,
    // then 320 is cut to the cap of 300. Twelve failures thus sleep 2700 seconds in all. The
    // exponent stops at 40 and the cap comes before the cast, so a generous failure limit can't
    // overflow the integer.
    const double wait = static_cast<double>(timing_.pollInterval.count()) * std::ldexp(1.0, std::min(failures, 40));
    const auto capped = std::min(wait, static_cast<double>(timing_.maxPollBackoff.count()));
    http_.sleep()(CloudHTTP::Duration(static_cast<int64_t>(capped)), stop);
}

// ----- Static helpers --------------------------------------------------------------

std::filesystem::path AssemblyAIEngine::cacheURL(const std::filesystem::path& audio, bool multichannel) const {
    // Covers the settings that shape the request, so changing one leads to another file. An unset
    // speech model shares its name with "universal". The order of the languages counts, as the
    // first one is also the fallback in the request. Changing the leading tag leaves all earlier
    // cache files unused.
    const std::string digest =
        ProviderCache::digest({"code-switching-v1", audio.filename().string(), speechModel_.value_or("universal"),
                               joined(expected_, "+"), multichannel ? "multichannel" : "mono"});
    return audio.parent_path() / ("transcript." + name_ + "." + digest + ".json");
}

std::filesystem::path AssemblyAIEngine::jobURL(const std::filesystem::path& cache) {
    std::string name = cache.filename().string();
    // "transcript.assemblyai.X.json" becomes "transcript.assemblyai.X.job.json". As the name comes
    // from the cache's, a job is resumed only under the settings it was submitted with.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) name.resize(name.size() - 5);
    return cache.parent_path() / (name + ".job.json");
}

// Percent-encoding deals with slashes but leaves dots as they are, so "." and ".." would still act
// as path steps and have to be refused here.
bool AssemblyAIEngine::usableJobId(const std::string& id) { return !id.empty() && id != "." && id != ".."; }

std::optional<AssemblyAIEngine::SubmittedJob> AssemblyAIEngine::submittedJob(const std::filesystem::path& jobFile) {
    auto bytes = platform::readFileBeneath(jobFile.parent_path(), jobFile.filename().string());
    auto json = bytes ? std::optional(platform::parseJson(*bytes)) : std::nullopt;
    if (!json || !json->is_object()) return std::nullopt;
    auto id = json->find("id");
    if (id == json->end() || !id->is_string()) return std::nullopt;
    SubmittedJob job{id->get<std::string>(), std::nullopt};
    if (!usableJobId(job.id)) return std::nullopt;
    // A key that is missing or not a string does not spoil the job; it comes back without one.
    if (auto key = json->find("key"); key != json->end() && key->is_string()) job.key = key->get<std::string>();
    return job;
}

// Compared with the digests stored in job files, so a change of hash or length makes `result`
// submit unfinished jobs again.
std::string AssemblyAIEngine::digest(const std::string& key) { return platform::Sha256::hex(key).substr(0, 16); }

nlohmann::ordered_json AssemblyAIEngine::requestBody(const std::string& audioURL,
                                                     const std::vector<std::string>& expectedLanguages,
                                                     const std::optional<std::string>& speechModel,
                                                     bool multichannel) {
    nlohmann::ordered_json body;
    body["audio_url"] = audioURL;
    body["speaker_labels"] = true;
    body["punctuate"] = true;
    body["format_text"] = true;
    body["language_detection"] = true;
    // Left out entirely for mono audio instead of being sent as false.
    if (multichannel) body["multichannel"] = true;
    nlohmann::ordered_json options;
    options["code_switching"] = true;
    // With en and de expected, both are listed and en is the fallback; with none expected, neither
    // field is sent.
    if (!expectedLanguages.empty()) {
        options["expected_languages"] = expectedLanguages;
        options["fallback_language"] = expectedLanguages.front();
    }
    body["language_detection_options"] = options;
    // An unset model is not sent, although the label and the cache name then say "universal".
    if (speechModel) body["speech_model"] = *speechModel;
    return body;
}

// Cuts segments to the recording: at a length of 60 seconds, 58 to 63 becomes 58 to 60, -0.5 to 2
// becomes 0 to 2, and 61 to 63 is dropped, as is a segment of no length.
std::vector<TranscriptSegment> AssemblyAIEngine::boundedSegments(const std::vector<TranscriptSegment>& segments,
                                                                 double duration) {
    std::vector<TranscriptSegment> out;
    if (!std::isfinite(duration) || duration <= 0) return out;
    for (const auto& s : segments) {
        // Needed before the clamping, which would turn an infinite end into the recording's end
        // and keep the segment.
        if (!std::isfinite(s.start) || !std::isfinite(s.end)) continue;
        const double start = std::max(s.start, 0.0);
        const double end = std::min(s.end, duration);
        if (start < duration && start < end) out.push_back({start, end, s.text, s.speaker});
    }
    return out;
}

}  // namespace scribwell
