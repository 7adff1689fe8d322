/*
 * Removes paths, login name and host name from what the user typed, builds a message from the
 * result and posts it as JSON to the feedback service. message() runs text and contact through
 * clean() and only then checks their lengths. send() builds the request, makes one blocking
 * attempt and reduces the answer, or any exception, to an Outcome. The shared state is the
 * task-local address that endpoint() reads and EndpointScope binds.
 */
#include "scribwell/core/Feedback/Feedback.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "platform/dispatch/TaskLocal.h"
#include "platform/env/SystemFacts.h"
#include "platform/env/UserAccount.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Version/AppVersion.h"

namespace scribwell {
namespace {

// What follows a path's prefix: anything but white space, quotes and angle brackets.
constexpr const char* pathBody = R"([^\s"'<>])";
// Path prefixes: URLs of files, the macOS and Linux places of user files, the
// home folder's short form and Windows drive paths.
constexpr const char* pathPrefixes =
    R"((?:file://|/Users/|/Volumes/|/private/|/home/|/root/|/media/|/mnt/|/tmp/|~/|\b[A-Za-z]:\\))";

icu::UnicodeString literally(const std::string& literal) {
    // \Q…\E, with any "\E" inside the literal split so it stays literal.
    icu::UnicodeString out("\\Q");
    auto text = icu::UnicodeString::fromUTF8(literal);
    // Closes the quote, matches a backslash and an E, and opens the quote again: a\Eb becomes
    // \Qa\E\\E\Qb\E. Without this the rest of the literal would be read as pattern syntax.
    text.findAndReplace("\\E", "\\E\\\\E\\Q");
    out += text;
    out += "\\E";
    return out;
}

// One alternation used by both clean() and containsPath(), so the two agree on what a path is. The
// first branch needs at least one character after a known prefix.
icu::UnicodeString pathPattern(const Feedback::Identity& identity) {
    icu::UnicodeString pattern("(?:");
    pattern += icu::UnicodeString::fromUTF8(pathPrefixes);
    pattern += icu::UnicodeString::fromUTF8(pathBody);
    pattern += "+";
    std::string home = identity.home.lexically_normal().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // An empty home or "/" gets no branch, since it would match empty text or lone slashes.
    if (home.size() > 1) {
        // The home folder itself, wherever it lies, ending at a separator or the path's end.
        pattern += "|";
        pattern += literally(home);
        // The lookahead keeps to whole folder names: with the home /srv/anna, "/srv/anna/notes" is
        // taken in full and "/srv/annabel" is left alone.
        pattern += "(?=[/\\s\"'<>]|$)";
        pattern += icu::UnicodeString::fromUTF8(pathBody);
        pattern += "*";
    }
    pattern += ")";
    return pattern;
}

// Gives the text back unchanged when the pattern does not compile or the matching fails.
icu::UnicodeString replaceAll(const icu::UnicodeString& text, const icu::UnicodeString& pattern, uint32_t flags,
                              const char* marker) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(pattern, text, flags, status);
    if (U_FAILURE(status)) return text;
    // The marker goes in literally: escape what a replacement would interpret.
    icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(marker);
    // Backslashes are doubled first; done after the dollar step, this would also double the
    // backslash just put before a dollar.
    replacement.findAndReplace("\\", "\\\\");
    replacement.findAndReplace("$", "\\$");
    auto out = matcher.replaceAll(replacement, status);
    return U_FAILURE(status) ? text : out;
}

// A name is replaced only as a whole word, and only when it is long enough
// not to be an everyday word of two letters. Login names are matched as
// they are spelt, host names in any case.
icu::UnicodeString replaceName(const icu::UnicodeString& text, const std::string& name, const char* marker,
                               uint32_t flags) {
    if (Feedback::scalarCount(name) < 3) return text;
    // With the name "anna", "anna." and "(anna)" are replaced, while "joanna", "anna-2" and
    // "mail.anna" stay. A dot may follow the name, so one that ends a sentence is still found.
    icu::UnicodeString pattern("(?<![\\w.-])");
    pattern += literally(name);
    pattern += "(?![\\w-])";
    return replaceAll(text, pattern, flags, marker);
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    int32_t start = 0, end = text.length();
    while (start < end) {
        UChar32 c = text.char32At(start);
        if (!u_isUWhiteSpace(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // char32At gives the whole character even when end - 1 falls on the second half of a
        // surrogate pair, so no pair is cut in two.
        UChar32 c = text.char32At(end - 1);
        if (!u_isUWhiteSpace(c)) break;
        end -= U16_LENGTH(c);
    }
    return icu::UnicodeString(text, start, end - start);
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

platform::TaskLocal<std::shared_ptr<const std::string>>& scopedEndpoint() {
    static platform::TaskLocal<std::shared_ptr<const std::string>> value;
    return value;
}

}  // namespace

Feedback::Identity Feedback::Identity::current() {
    Identity identity;
    Home home = Home::current();
    identity.home = home.url;
    // An empty USER counts as unset. If the account lookup gives nothing either, user stays empty
    // and clean() replaces no login name.
    if (auto user = home.environmentValue("USER"); user && !user->empty())
        identity.user = *user;
    else if (auto account = platform::currentUserAccount())
        identity.user = account->name;
    identity.host = platform::hostName();
    return identity;
}

size_t Feedback::scalarCount(const std::string& text) {
    size_t count = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx): "[имя]" is 8 bytes
    // but 5 scalars.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string Feedback::clean(const std::string& input, const Identity& identity) {
    auto text = icu::UnicodeString::fromUTF8(input);
    // Paths go first: a home such as /srv/anna is matched literally, and turning "anna" into its
    // marker beforehand would keep that branch from matching.
    text = replaceAll(text, pathPattern(identity), 0, pathMarker);
    text = replaceName(text, identity.user, userMarker, 0);
    if (!identity.host.empty()) {
        // The full name goes before the short one: for "box.lan", replacing "box" first would
        // leave "[компьютер].lan", which the full name no longer matches.
        text = replaceName(text, identity.host, hostMarker, UREGEX_CASE_INSENSITIVE);
        // The short name of a host called "name.domain" too.
        if (auto dot = identity.host.find('.'); dot != std::string::npos)
            text = replaceName(text, identity.host.substr(0, dot), hostMarker, UREGEX_CASE_INSENSITIVE);
    }
    return utf8(trimmed(text));
}

bool Feedback::containsPath(const std::string& text, const Identity& identity) {
    UErrorCode status = U_ZERO_ERROR;
    auto input = icu::UnicodeString::fromUTF8(text);
    icu::RegexMatcher matcher(pathPattern(identity), input, 0, status);
    return U_SUCCESS(status) && matcher.find(status) && U_SUCCESS(status);
}

std::optional<FeedbackMessage> Feedback::message(FeedbackKind kind, const std::string& text,
                                                 const std::string& contact, const std::string& version,
                                                 const Identity& identity) {
    // The limits apply to the cleaned form, markers included: a long path counts as the 6 scalars
    // of "[путь]", and exactly 3800 scalars still pass. An empty contact is accepted.
    auto cleanText = clean(text, identity);
    auto cleanContact = clean(contact, identity);
    if (cleanText.empty() || scalarCount(cleanText) > textLimit || scalarCount(cleanContact) > contactLimit)
        return std::nullopt;
    return FeedbackMessage{newUuidText(), kind, std::move(cleanText), std::move(cleanContact), version, false};
}

Feedback::Outcome Feedback::outcome(int status) {
    if (status >= 200 && status <= 299) return Outcome::delivered;
    // These codes speak against the message itself, so the same body would fail again. Anything
    // else outside 2xx, such as 404, 429 or 500, leaves the message to be retried.
    if (status == 400 || status == 413 || status == 415 || status == 422) return Outcome::refused;
    return Outcome::tryLater;
}

platform::HttpRequest Feedback::request(const FeedbackMessage& message, const std::string& endpoint) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    nlohmann::ordered_json body;
    // Ids are kept in upper case here and sent in lower case.
    body["id"] = lowered(message.id);
    body["kind"] = rawValue(message.kind);
    body["text"] = message.text;
    body["contact"] = message.contact;
    body["version"] = message.version;
    request.body = body.dump();
    request.connectTimeoutSeconds = 30;
    request.idleTimeoutSeconds = 30;
    return request;
}

Feedback::Outcome Feedback::send(const FeedbackMessage& message) { return send(message, endpoint()); }

Feedback::Outcome Feedback::send(const FeedbackMessage& message, const std::string& endpoint) {
    try {
        // The request is built inside the try as well, since dump() throws on text that is not
        // valid UTF-8.
        auto response = platform::HttpClient::send(request(message, endpoint));
        return outcome(response.status);
    } catch (...) {
        // No connection, a time-out, TLS: the message waits for another try.
        return Outcome::tryLater;
    }
}

std::string Feedback::appVersion() { return AppVersion::text(); }

std::string Feedback::endpoint() {
    // A null pointer means that no scope has bound an address.
    if (auto bound = scopedEndpoint().get()) return *bound;
    return standardEndpoint;
}

struct Feedback::EndpointScope::Impl {
    platform::TaskLocal<std::shared_ptr<const std::string>>::Binding binding;
};

Feedback::EndpointScope::EndpointScope(std::string url)
    : impl_(new Impl{{scopedEndpoint(), std::make_shared<const std::string>(std::move(url))}}) {}
Feedback::EndpointScope::~EndpointScope() { delete impl_; }

}  // namespace scribwell
