/*
 * Sends one keyed request to a speech service and turns the outcome into a body or an exception.
 * The send loop sorts each answer by its status and, between tries, waits as long as Retry-After
 * asks or for an exponential delay, through a replaceable sleep function that also carries
 * cancellation. Service text has its secrets removed before it enters a failure's message or
 * stored body. The multipart writer stands apart from that loop: it builds the form in a file,
 * whose path can then be sent as a file body.
 */
#include "scribwell/core/Cloud/CloudHTTP.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "platform/text/Utf8.h"
#include "scribwell/core/Config/Credentials.h"

namespace scribwell {
namespace {

// The first `count` code points of UTF-8 text.
std::string firstCodePoints(const std::string& text, size_t count) {
    size_t i = 0, seen = 0;
    while (i < text.size() && seen < count) {
        // Step over the lead byte, then over its continuation bytes (10xxxxxx), so the cut never
        // splits a character: with a count of 1, the bytes C3 A9 21 give C3 A9.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++seen;
    }
    return text.substr(0, i);
}

std::string describe(CloudHTTP::Failure::Kind kind, const std::string& service, const std::string& what, int status,
                     const std::string& body) {
    // The message quotes at most 400 code points; the failure's body() keeps the text it was
    // given, which may be longer.
    const std::string b = firstCodePoints(body, 400);
    const std::string n = std::to_string(status);
    switch (kind) {
        case CloudHTTP::Failure::Kind::unauthorized:
            return service + " " + what + " refused the API key: HTTP " + n + " " + b;
        case CloudHTTP::Failure::Kind::rejected:
            // A key and a meeting's audio never follow a redirect.
            if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
                return service + " " + what + " was redirected elsewhere, which Vesk doesn't follow with a key: HTTP " +
                       n + " " + b;
            return service + " " + what + " was rejected: HTTP " + n + " " + b;
        case CloudHTTP::Failure::Kind::unavailable: return service + " " + what + " failed: HTTP " + n + " " + b;
        case CloudHTTP::Failure::Kind::malformed:
            return service + " " + what + " returned a body Vesk can't read: " + b;
    }
    return {};
}

bool isTransient(platform::UrlErrorCode code) {
    using C = platform::UrlErrorCode;
    // A code not listed here ends the request at once, even when the caller allows transport
    // retries.
    return code == C::timedOut || code == C::networkConnectionLost || code == C::cannotConnectToHost ||
           code == C::badServerResponse;
}

bool isRetryableStatus(int status) {
    // These statuses can change with time alone. Other 4xx answers would be the same again for the
    // same request.
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

std::string trimmedBlanks(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    // Text of blanks alone comes out empty, which retryAfter treats like a missing header.
    return std::string(text.substr(b, e - b));
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" read in the POSIX locale as GMT.
std::optional<std::chrono::system_clock::time_point> httpDate(const std::string& text) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char day[4] = {}, month[4] = {}, zone[16] = {};
    int dd = 0, yyyy = 0, hh = 0, mm = 0, ss = 0, used = 0;
    // The widths leave room for the terminating zero in each array. %n isn't counted in the
    // result, so a full match gives 8.
    if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %15s%n", day, &dd, month, &yyyy, &hh, &mm, &ss, zone,
                    &used) != 8)
        return std::nullopt;
    // Anything left after the zone makes the whole date invalid.
    if (static_cast<size_t>(used) != text.size()) return std::nullopt;
    // The weekday must be a known name, but it isn't compared with the date.
    if (std::none_of(std::begin(days), std::end(days), [&](const char* d) { return std::strcmp(d, day) == 0; }))
        return std::nullopt;
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(months[i], month) == 0) monthIndex = i;
    if (monthIndex < 0) return std::nullopt;
    if (std::strcmp(zone, "GMT") != 0 && std::strcmp(zone, "UTC") != 0) return std::nullopt;
    // %2d accepts a sign, hence the tests for negative values. Second 60 is let through for leap
    // seconds, and timegm carries it into the next minute.
    if (dd < 1 || dd > 31 || hh > 23 || mm > 59 || ss > 60 || hh < 0 || mm < 0 || ss < 0) return std::nullopt;
    std::tm tm{};
    tm.tm_year = yyyy - 1900;
    tm.tm_mon = monthIndex;
    tm.tm_mday = dd;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Multipart header values: quote and line breaks percent-encoded, as browsers do.
std::string headerSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

}  // namespace

// ----- Failure ---------------------------------------------------------------

CloudHTTP::Failure::Failure(Kind kind, std::string service, std::string what, int status, std::string body)
    : Failure(kind, std::move(service), std::move(what), status, Credentials::withoutSecrets(std::move(body)), 0) {}

// The last int only selects this overload, which expects a body already cleaned. The base class is
// initialised first, so describe reads the strings before the moves below empty them.
CloudHTTP::Failure::Failure(Kind kind, std::string service, std::string what, int status, std::string body, int)
    : std::runtime_error(describe(kind, service, what, status, body)),
      kind_(kind),
      service_(std::move(service)),
      what_(std::move(what)),
      status_(status),
      body_(std::move(body)) {}

CloudHTTP::Failure CloudHTTP::Failure::unauthorized(std::string service, std::string what, int status, std::string body) {
    return Failure(Kind::unauthorized, std::move(service), std::move(what), status, std::move(body));
}
CloudHTTP::Failure CloudHTTP::Failure::rejected(std::string service, std::string what, int status, std::string body) {
    return Failure(Kind::rejected, std::move(service), std::move(what), status, std::move(body));
}
CloudHTTP::Failure CloudHTTP::Failure::unavailable(std::string service, std::string what, int status, std::string body) {
    return Failure(Kind::unavailable, std::move(service), std::move(what), status, std::move(body));
}
CloudHTTP::Failure CloudHTTP::Failure::malformed(std::string service, std::string what, std::string body) {
    // There is no status to report; the 0 is a filler that status() hides.
    return Failure(Kind::malformed, std::move(service), std::move(what), 0, std::move(body));
}

std::optional<int> CloudHTTP::Failure::status() const {
    if (kind_ == Kind::malformed) return std::nullopt;
    return status_;
}

// The what() text is derived from these five values, so it needs no comparison of its own.
bool CloudHTTP::Failure::operator==(const Failure& other) const {
    return kind_ == other.kind_ && service_ == other.service_ && what_ == other.what_ && status_ == other.status_ &&
           body_ == other.body_;
}

// ----- Client ------------------------------------------------------------------

void CloudHTTP::continuousSleep(Duration duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up doesn't shorten the wait: only the
    // elapsed time or a stop request ends it. A stop requested beforehand ends it immediately.
    wake.wait_for(lock, stop, duration, [] { return false; });
    if (stop.stop_requested()) throw platform::CancelledError();
}

// An empty function is replaced here because calling one would throw std::bad_function_call at the
// first retry.
CloudHTTP::CloudHTTP(CloudService service, RetryPolicy retry, Sleep sleep)
    : service_(service), retry_(retry), sleep_(sleep ? std::move(sleep) : Sleep(&CloudHTTP::continuousSleep)) {}

CloudHTTP::Duration CloudHTTP::backoff(const RetryPolicy& policy, int64_t attempt) const {
    // Attempts count from 1, so the first wait is the base delay: 2 s, 4 s and 8 s under the
    // standard policy. Limiting the exponent to 16 and capping as a double keep the conversion to
    // an integer in range for long retry runs.
    const int64_t exponent = std::min<int64_t>(attempt, 17) - 1;
    const double wait = static_cast<double>(policy.baseDelay.count()) * std::ldexp(1.0, static_cast<int>(exponent));
    const double capped = std::min(wait, static_cast<double>(policy.maxDelay.count()));
    return Duration(static_cast<int64_t>(std::max(capped, 0.0)));
}

std::string CloudHTTP::send(platform::HttpRequest request, const Body& body, const std::string& key,
                            const std::string& what, bool retryTransportErrors, std::optional<RetryPolicy> policy,
                            std::stop_token stop) const {
    // Added once, before the loop, so that retries don't pile up copies of the key header.
    request.headers.emplace_back(apiKeyHeader(service_), apiKeyHeaderValue(service_, key));
    // A 3xx answer therefore comes back as an ordinary status and ends as a rejected failure,
    // without a retry.
    request.followRedirects = false;
    switch (body.kind) {
        // Setting one kind of body clears the other, so the request doesn't carry two. The none
        // case leaves both as the caller set them.
        case Body::Kind::data:
            request.body = body.bytes;
            request.bodyFile.reset();
            break;
        case Body::Kind::file:
            request.body.clear();
            request.bodyFile = body.path;
            break;
        case Body::Kind::none: break;
    }
    // A policy passed in replaces the client's own as a whole, the delay cap included.
    const RetryPolicy rules = policy.value_or(retry_);
    const std::string& serviceText = rawValue(service_);

    for (int64_t attempt = 1;; ++attempt) {
        platform::HttpResponse response;
        try {
            response = platform::HttpClient::send(request, stop);
        } catch (const platform::NetError& error) {
            // A stop can surface as any transport error, so it is checked before the retry rule;
            // otherwise a cancelled request could be sent again.
            if (stop.stop_requested() || error.code() == platform::UrlErrorCode::cancelled)
                throw platform::CancelledError();
            // A lost connection doesn't tell whether the service handled the request, so the
            // caller chooses whether to repeat it. Retryable statuses below are repeated whatever
            // that flag says, and both draw on the same count of attempts.
            if (retryTransportErrors && attempt < rules.attempts && isTransient(error.code())) {
                sleep_(backoff(rules, attempt), stop);
                continue;
            }
            throw;
        }
        const int status = response.status;
        if (status >= 200 && status <= 299) return std::move(response.body);
        // A service may echo the key in its error: it goes before the text is cut or kept.
        std::string text = utf8Prefix(Credentials::withoutSecrets(std::move(response.body), {key}), 2000);
        if (status == 401 || status == 403) throw Failure::unauthorized(serviceText, what, status, std::move(text));
        if (!isRetryableStatus(status)) throw Failure::rejected(serviceText, what, status, std::move(text));
        // Tested before the wait, so the last attempt fails without a pointless sleep: with 4
        // attempts there are at most 3 waits.
        if (attempt >= rules.attempts) throw Failure::unavailable(serviceText, what, status, std::move(text));
        Duration wait = retryAfter(response, std::chrono::system_clock::now()).value_or(backoff(rules, attempt));
        // The cap applies to the service's wish as well: "Retry-After: 600" waits 300 s under the
        // standard policy.
        sleep_(std::min(wait, rules.maxDelay), stop);
    }
}

std::optional<CloudHTTP::Duration> CloudHTTP::retryAfter(const platform::HttpResponse& response,
                                                         std::chrono::system_clock::time_point now) {
    auto header = response.header("retry-after");
    if (!header) return std::nullopt;
    const std::string text = trimmedBlanks(*header);
    if (text.empty()) return std::nullopt;
    // A number of seconds. Anything beyond a century (or infinite) is held at
    // a century so the conversion to milliseconds can't overflow; every wait
    // is capped by the policy anyway.
    double seconds = 0;
    // from_chars ignores the locale, so the decimal point is a dot everywhere: "1.5" gives 1500
    // ms.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // On a range error from_chars leaves the value untouched, so the direction has to be read from
    // the text: "1e999" is too large, "1e-999" too small.
    if (ec == std::errc::result_out_of_range && end == text.data() + text.size() && text.front() != '-') {
        // Out of range either way: a negative exponent means too small to
        // hold (no wait at all), anything else too large (as long as possible).
        const auto exponent = text.find_first_of("eE");
        const bool tiny = exponent != std::string::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
        seconds = tiny ? 0.0 : HUGE_VAL;
    }
    // The number must fill the whole text. A date fails here and goes on to httpDate; "5 minutes"
    // fits neither form, so the caller falls back to its own back-off.
    if ((ec == std::errc() || ec == std::errc::result_out_of_range) && end == text.data() + text.size() &&
        !std::isnan(seconds) && seconds >= 0) {
        constexpr double century = 100.0 * 365 * 24 * 3600;
        const double clamped = std::min(seconds, century);
        return Duration(static_cast<int64_t>(clamped * 1000.0));
    }
    auto date = httpDate(text);
    if (!date) return std::nullopt;
    // A date already past means no wait, not a negative one.
    if (*date <= now) return Duration::zero();
    return std::chrono::duration_cast<Duration>(*date - now);
}

std::string CloudHTTP::utf8Prefix(std::string_view bytes, size_t limit) {
    // The limit counts input bytes and may cut through a character, so the repair has to come
    // after the cut.
    return platform::repairedUtf8(bytes.substr(0, std::min(limit, bytes.size())));
}

// ----- Multipart ---------------------------------------------------------------

void CloudHTTP::writeMultipart(const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::filesystem::path& file, const std::string& boundary,
                               const std::filesystem::path& to) {
    // Input is checked before the output is opened, since opening empties it: a refused call
    // leaves an existing file as it was.
    for (const auto& [name, value] : fields)
        if (value.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("the form field " + headerSafe(name) + " holds a line break");
    if (boundary.empty() || boundary.find_first_of("\"\r\n") != std::string::npos)
        throw std::invalid_argument("unusable multipart boundary");

    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) throw platform::FileError("can't write " + to.filename().string(), errno);
    // Each write is checked, so a full disk stops the work at the first failed piece.
    auto put = [&](std::string_view text) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw platform::FileError("can't write " + to.filename().string(), errno);
    };
    const std::string crlf = "\r\n";
    for (const auto& [name, value] : fields) {
        put("--" + boundary + crlf);
        // The second line break makes the empty line that ends a part's headers; the value follows
        // it.
        put("Content-Disposition: form-data; name=\"" + headerSafe(name) + "\"" + crlf + crlf);
        put(value + crlf);
    }
    put("--" + boundary + crlf);
    put("Content-Disposition: form-data; name=\"file\"; filename=\"" + headerSafe(file.filename().string()) + "\"" +
        crlf);
    put("Content-Type: " + contentType(file) + crlf + crlf);

    // The audio is read from beneath its own folder and only as a regular
    // file: a pipe or a device in its place can't hold the upload.
    constexpr size_t uploadSizeLimit = size_t(16) << 30;
    // The limit passed is 16 GiB; the size_t in its definition keeps the shift from overflowing an
    // int.
    auto in = platform::openBeneath(file.parent_path(), file.filename().string(), uploadSizeLimit);
    if (!in) throw platform::FileError("can't read " + file.filename().string() + ": " + in.reason(), in.errorNumber());
    // One 1 MiB buffer is reused, so memory use doesn't grow with the length of the recording.
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t got = in.readSome(chunk.data(), chunk.size());
        // The negative result must be caught before the cast below, which would turn it into a
        // huge length.
        if (got < 0) throw platform::FileError("can't read " + file.filename().string(), errno);
        if (got == 0) break;
        put(std::string_view(chunk.data(), static_cast<size_t>(got)));
    }
    // The leading line break belongs to the delimiter and not to the audio. The two dashes after
    // the boundary mark the end of the form.
    put(crlf + "--" + boundary + "--" + crlf);
    // Flushing here brings out a failed write of buffered data, which the stream's destructor
    // would swallow.
    out.flush();
    if (!out) throw platform::FileError("can't write " + to.filename().string(), errno);
}

std::string CloudHTTP::contentType(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "m4a" || ext == "mp4") return "audio/mp4";
    if (ext == "wav") return "audio/wav";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "flac") return "audio/flac";
    if (ext == "aiff" || ext == "aif") return "audio/aiff";
    // Unknown and missing extensions both end here, as plain bytes.
    return "application/octet-stream";
}

}  // namespace scribwell
