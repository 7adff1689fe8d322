/*
 * Prepares and routes the hub's requests and interprets parts of the answers. A request is first
 * given the settings and, if its URL qualifies, the access token; it then goes to the local mirror
 * for file URLs or over HTTP for the rest. The answer helpers work on headers and body text alone,
 * so callers decide when to apply them and what a missing result means. Shared state is limited to
 * the offline flag, which callers must check themselves because sending does not, and the settings
 * built on first use.
 */
#include "Brookvoice/Hub/HFClient.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/LocalMirror.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/env/Environment.h"
#include "platform/net/Url.h"
#include "platform/text/Utf8.h"

namespace brookvoice {
namespace {

// Atomic because it can be switched on one thread while downloads on others read it.
std::atomic<bool> offline{false};

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A fixed set of characters, so the result does not depend on the process locale as std::isspace
// would.
bool isSpaceOrNewline(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into the caller's text, which must outlive the result.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpaceOrNewline(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrNewline(s.back())) s.remove_suffix(1);
    return s;
}

// Strict decoding: nothing when the bytes are not UTF-8.
std::optional<std::string> strictUTF8(std::string_view s) {
    if (!platform::isUtf8(s)) return std::nullopt;
    return std::string(s);
}

// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters(std::string_view s, size_t count) {
    size_t i = 0;
    // Advances by whole code points, so the cut cannot split a character: two characters of "aé"
    // take three bytes.
    for (size_t k = 0; k < count && i < s.size(); ++k) i += platform::readUtf8(s, i).length;
    return std::string(s.substr(0, i));
}

// Counts from 0 as tm_mon does, so "Jan" gives 0 and "Dec" gives 11.
std::optional<int> monthIndex(std::string_view name) {
    static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string l = lowered(name);
    for (int i = 0; i < 12; ++i)
        if (l == months[i]) return i;
    return std::nullopt;
}

bool parseInt(std::string_view s, int& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be used up, so "12x" fails. The output may already have been written in
    // that case, so callers must look at the result first.
    return ec == std::errc() && p == s.data() + s.size();
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in GMT, independent of the process locale.
std::optional<std::time_t> parseHTTPDate(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Two spaces in a row produce an empty part, and so does a space at the end, because the loop
    // also runs at start == size. Either one upsets the count of six required below.
    while (start <= text.size()) {
        size_t space = text.find(' ', start);
        if (space == std::string_view::npos) space = text.size();
        parts.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    if (parts.size() != 6) return std::nullopt;
    // Splitting at spaces leaves the comma attached to the weekday, hence "sun," and not "sun".
    static constexpr std::string_view days[] = {"sun,", "mon,", "tue,", "wed,", "thu,", "fri,", "sat,"};
    if (std::find(std::begin(days), std::end(days), lowered(parts[0])) == std::end(days)) return std::nullopt;
    std::tm tm{};
    auto month = monthIndex(parts[2]);
    if (!month || !parseInt(parts[1], tm.tm_mday) || !parseInt(parts[3], tm.tm_year)) return std::nullopt;
    const auto& clock = parts[4];
    // With the length and both colons fixed, as in "08:49:37", the substr calls below stay within
    // the text.
    if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return std::nullopt;
    if (!parseInt(clock.substr(0, 2), tm.tm_hour) || !parseInt(clock.substr(3, 2), tm.tm_min) ||
        !parseInt(clock.substr(6, 2), tm.tm_sec))
        return std::nullopt;
    if (parts[5] != "GMT" && parts[5] != "UTC") return std::nullopt;
    // Second 60 is let through because a leap second may carry it.
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return std::nullopt;
    tm.tm_mon = *month;
    // tm_year counts from 1900, so 2024 is stored as 124.
    tm.tm_year -= 1900;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return timegm(&tm);
}

}  // namespace

const SessionConfiguration& HFClient::session() {
    // The initializer runs once, even when several threads arrive together, so the proxy settings
    // stay as they were at first use.
    static const SessionConfiguration shared = [] {
        SessionConfiguration configuration;
        configuration.proxies = ModelRegistry::configureProxySettings();
        return configuration;
    }();
    return shared;
}

bool HFClient::offlineMode() { return offline.load(); }
void HFClient::setOfflineMode(bool on) { offline.store(on); }

std::optional<std::string> HFClient::huggingFaceToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        if (auto value = platform::Environment::get(name)) return value;
    return std::nullopt;
}

void HFClient::prepare(platform::HttpRequest& request, const SessionConfiguration& configuration) {
    configuration.apply(request);
    // Drops any token the request came with, so that only the origin check below can set one.
    request.bearerToken.reset();
    auto token = huggingFaceToken();
    if (!token) return;
    // The hub's own origin only, and there as every key goes: over https, or
    // to this computer (a mirror on it). No proxy or other computer reads it
    // from plain http.
    auto hubOrigin = platform::url::origin(ModelRegistry::baseURL());
    // Testing hubOrigin first keeps a base URL without an origin from matching a request URL that
    // has none either.
    if (hubOrigin && platform::url::origin(request.url) == hubOrigin && platform::url::mayCarrySecrets(request.url))
        request.bearerToken = std::move(token);
}

platform::HttpResponse HFClient::send(const platform::HttpRequest& request, std::stop_token stop) {
    if (LocalMirror::isFileURL(request.url)) return LocalMirror::send(request, std::move(stop));
    return platform::HttpClient::send(request, std::move(stop));
}

platform::HttpResponse HFClient::stream(const platform::HttpRequest& request,
                                        const platform::HttpStreamHandlers& handlers, std::stop_token stop) {
    if (LocalMirror::isFileURL(request.url)) return LocalMirror::stream(request, handlers, std::move(stop));
    return platform::HttpClient::stream(request, handlers, std::move(stop));
}

// Walks the entries of a header such as "<A>; rel=prev, <B>; rel=next" and returns B. A missing
// header, an unclosed bracket or no "next" entry gives nothing, which ends the caller's paging.
std::optional<std::string> HFClient::nextPageURL(const platform::HttpResponse& response) {
    auto header = response.header("link");
    if (!header) return std::nullopt;
    const std::string& link = *header;
    size_t position = 0;
    while (position < link.size()) {
        size_t open = link.find('<', position);
        if (open == std::string::npos) return std::nullopt;
        size_t close = link.find('>', open + 1);
        if (close == std::string::npos) return std::nullopt;
        std::string urlText = link.substr(open + 1, close - open - 1);
        // The comma is looked for only after the closing bracket, so commas inside the URL do not
        // split the entry.
        size_t comma = link.find(',', close + 1);
        size_t end = comma == std::string::npos ? link.size() : comma;
        // Only the parameters are lowercased. The URL was copied beforehand with its case intact,
        // since paths and cursors can depend on it.
        std::string parameters = lowered(std::string_view(link).substr(close + 1, end - close - 1));
        if (auto rel = parameters.find("rel="); rel != std::string::npos) {
            std::string_view value(parameters);
            value.remove_prefix(rel + 4);
            value = value.substr(0, value.find(';'));
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            bool isNext = false;
            size_t s = 0;
            // One rel value may hold several names separated by spaces. Comparing whole words
            // finds "next" in "prev next" but not in "nextpage".
            while (s <= value.size()) {
                size_t space = value.find(' ', s);
                if (space == std::string_view::npos) space = value.size();
                if (value.substr(s, space - s) == "next") isNext = true;
                s = space + 1;
            }
            if (isNext) {
                // Relative links have no origin and are refused, as are URLs containing spaces,
                // quotes or brackets.
                if (!platform::url::origin(urlText) || urlText.find_first_of(" \t\r\n\"<>") != std::string::npos)
                    return std::nullopt;
                return urlText;
            }
        }
        position = comma == std::string::npos ? link.size() : comma + 1;
    }
    return std::nullopt;
}

bool HFClient::looksLikeHTML(std::string_view body) {
    // The cut at 512 bytes may fall inside a character, so the text is repaired before it is
    // lowercased and compared.
    std::string text = lowered(platform::repairedUtf8(body.substr(0, 512)));
    std::string_view t = trimmed(text);
    return t.starts_with("<!doctype html") || t.starts_with("<html") || t.starts_with("<?xml");
}

void HFClient::validateJSONResponse(std::string_view body, const std::string& path) {
    auto decoded = strictUTF8(body.substr(0, 512));
    // Text that is not valid UTF-8 is refused only if it looks like HTML. A valid body whose
    // 512-byte cut splits a character also lands here, so this alone must not be an error.
    if (!decoded) {
        if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
        return;
    }
    std::string_view text = trimmed(*decoded);
    // No JSON value starts with "<", so any leading markup is refused, even kinds looksLikeHTML
    // does not know. The error quotes at most 100 characters of it.
    if (text.starts_with("<") || looksLikeHTML(body))
        throw DownloadError::htmlErrorResponse(path, firstCharacters(text, 100));
}

std::optional<double> HFClient::retryAfter(const platform::HttpResponse& response) {
    return retryAfter(response.headers);
}

std::optional<double> HFClient::retryAfter(const platform::HttpHeaders& headers) {
    std::optional<std::string> value;
    for (const auto& [name, v] : headers)
        if (lowered(name) == "retry-after") {
            value = v;
            break;
        }
    if (!value) return std::nullopt;
    std::string_view text = *value;
    if (!text.empty()) {
        // from_chars accepts no leading plus sign, so it is removed first and "+5" reads as 5.
        std::string_view digits = text.front() == '+' ? text.substr(1) : text;
        double seconds = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds,
                                       std::chars_format::general);
        // The number must fill the whole value: "120" gives 120 seconds and "-3" is raised to 0.
        // Anything else, "inf" included, goes on to the date reading.
        if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size() && std::isfinite(seconds))
            return std::max(seconds, 0.0);
    }
    if (auto date = parseHTTPDate(text)) {
        auto now = std::chrono::system_clock::now();
        double delta = std::chrono::duration<double>(std::chrono::system_clock::from_time_t(*date) - now).count();
        // A date already past gives 0, meaning no wait, and not a negative delay.
        return std::max(delta, 0.0);
    }
    return std::nullopt;
}

}  // namespace brookvoice
