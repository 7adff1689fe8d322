#pragma once
// The one HTTP client of the cloud transcription engines: puts the API key in
// the header its service expects, turns every answer into the body or one
// typed failure, retries what is worth retrying with exponential back-off
// (honouring "Retry-After"), decodes JSON answers and writes multipart form
// bodies to a file so large audio is streamed from disk.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/HttpClient.h"
#include "scribwell/core/Cloud/CloudService.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class CloudHTTP {
public:
    using Duration = std::chrono::milliseconds;
    // Waits for the duration; throws platform::CancelledError when `stop` is
    // requested first.
    using Sleep = std::function<void(Duration, std::stop_token)>;

    struct RetryPolicy {
        int64_t attempts = 4;  // tries of one request, the first included
        Duration baseDelay = std::chrono::seconds(2);
        Duration maxDelay = std::chrono::seconds(300);

        // { 4, 2 s, 300 s }: what the engines use.
        static RetryPolicy standard() { return {}; }
        // One try, never a retry.
        static RetryPolicy once() { return {1, Duration::zero(), Duration::zero()}; }
        bool operator==(const RetryPolicy&) const = default;
    };

    // How the request body travels.
    struct Body {
        enum class Kind { data, file, none };
        Kind kind = Kind::none;
        std::string bytes;
        std::filesystem::path path;

        static Body data(std::string bytes) { return {Kind::data, std::move(bytes), {}}; }
        static Body file(std::filesystem::path path) { return {Kind::file, {}, std::move(path)}; }
        // The request goes as it is (with whatever body it carries).
        static Body none() { return {}; }
    };

    class Failure : public std::runtime_error, public TranscriptionFailure {
    public:
        enum class Kind { unauthorized, rejected, unavailable, malformed };

        static Failure unauthorized(std::string service, std::string what, int status, std::string body);
        static Failure rejected(std::string service, std::string what, int status, std::string body);
        static Failure unavailable(std::string service, std::string what, int status, std::string body);
        static Failure malformed(std::string service, std::string what, std::string body);

        Kind kind() const { return kind_; }
        const std::string& service() const { return service_; }
        // The caller's label of the request ("upload", "poll"...).
        const std::string& request() const { return what_; }
        // The HTTP status; nothing for `malformed`.
        std::optional<int> status() const;
        // The start of the service's answer (at most 2000 bytes, 400 for `malformed`).
        const std::string& body() const { return body_; }
        const char* description() const { return std::runtime_error::what(); }

        bool isPermanent() const override { return kind_ == Kind::rejected; }
        bool isEnvironmental() const override { return kind_ == Kind::unauthorized; }
        bool operator==(const Failure& other) const;

    private:
        Failure(Kind kind, std::string service, std::string what, int status, std::string body);
        Failure(Kind kind, std::string service, std::string what, int status, std::string body, int /*cleaned*/);
        Kind kind_;
        std::string service_;
        std::string what_;
        int status_;
        std::string body_;
    };

    // A sleep on the monotonic clock that ends early, with
    // platform::CancelledError, when `stop` is requested.
    static void continuousSleep(Duration duration, std::stop_token stop);

    explicit CloudHTTP(CloudService service, RetryPolicy retry = RetryPolicy::standard(), Sleep sleep = {});

    CloudService service() const { return service_; }
    const RetryPolicy& retry() const { return retry_; }
    const Sleep& sleep() const { return sleep_; }

    // Sends `request` with the key header of the service added, retrying as
    // the policy (default: `retry()`) says. Returns the body of a 2xx answer.
    // Throws Failure for an HTTP failure, platform::NetError for a transport
    // failure that is not retried, platform::CancelledError when stopped.
    // Keyed requests never follow redirects: a key must not reach another host.
    std::string send(platform::HttpRequest request, const Body& body, const std::string& key, const std::string& what,
                     bool retryTransportErrors, std::optional<RetryPolicy> policy = std::nullopt,
                     std::stop_token stop = {}) const;

    // Parses `data` as JSON and hands it to `T::fromJSON`; any failure
    // becomes Failure::malformed with the start of the data.
    template <class T>
    T decode(std::string_view data, const std::string& what) const {
        try {
            return T::fromJSON(nlohmann::json::parse(data));
        } catch (const std::exception&) {
            throw Failure::malformed(rawValue(service_), what, utf8Prefix(data, 400));
        }
    }

    // Writes a complete multipart/form-data body of the text fields and the
    // audio file into `to` (emptied first). Field names and the file name are
    // escaped (", CR, LF as %22, %0D, %0A) so they can't break out of their
    // header line; a value holding a line break is refused with
    // std::invalid_argument. Throws platform::FileError on I/O failures.
    static void writeMultipart(const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::filesystem::path& file, const std::string& boundary,
                               const std::filesystem::path& to);

    // The MIME type of an audio file by its extension.
    static std::string contentType(const std::filesystem::path& file);

    // The wait that the response's "Retry-After" asks for, from `now`.
    static std::optional<Duration> retryAfter(const platform::HttpResponse& response,
                                              std::chrono::system_clock::time_point now);

    // The first `limit` bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
    static std::string utf8Prefix(std::string_view bytes, size_t limit);

private:
    Duration backoff(const RetryPolicy& policy, int64_t attempt) const;
    CloudService service_;
    RetryPolicy retry_;
    Sleep sleep_;
};

}  // namespace scribwell
