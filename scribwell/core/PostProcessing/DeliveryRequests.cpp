// What delivery sends: the failure type, the one sending operation, the
// payload gathered from a session folder, and the requests of the webhook
// and Telegram channels.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/net/Url.h"
#include "platform/netwatch/NetworkPath.h"
#include "scribwell/core/PostProcessing/FolderName.h"
#include "scribwell/core/PostProcessing/Graphemes.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/PostProcessing/SpeakerNames.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
using nlohmann::json;

// ----- Failure ---------------------------------------------------------------

MeetingDelivery::Failure::Failure(Kind kind, int value)
    : std::runtime_error(kind == Kind::http      ? "http " + std::to_string(value)
                         : kind == Kind::network ? "network " + std::to_string(value)
                                                 : std::string("address")),
      kind_(kind),
      value_(value) {}

// Stores the status as the value, so 404 gives the code "http 404".
MeetingDelivery::Failure MeetingDelivery::Failure::http(int status) { return Failure(Kind::http, status); }
MeetingDelivery::Failure MeetingDelivery::Failure::network(int code) { return Failure(Kind::network, code); }
// The value is fixed at 0, which makes two address failures compare equal.
MeetingDelivery::Failure MeetingDelivery::Failure::badAddress() { return Failure(Kind::badAddress, 0); }
// A refused redirect is filed as a network failure with the badServerResponse code, so it uses up
// an attempt like other failures. The sentence goes into detail_, which neither code() nor
// operator== looks at.
MeetingDelivery::Failure MeetingDelivery::Failure::redirected(const std::string& from, const std::string& target) {
    Failure failure(Kind::network, static_cast<int>(platform::UrlErrorCode::badServerResponse));
    failure.detail_ = "the server at " + from + " redirected the meeting elsewhere, to " + target +
                      "; Vesk sends a meeting only to the address it was given, so nothing went there";
    return failure;
}

// The constructor already built the short code as the exception text, so what() and code() are the
// same string. That string becomes the "reason" in the session's record.
std::string MeetingDelivery::Failure::code() const { return what(); }

// ----- Endpoints and transport -------------------------------------------------

namespace {
// Guards the process-wide roots below; both accessors hold it while they touch the value.
std::mutex endpointsMutex;
MeetingDelivery::Endpoints& storedEndpoints() {
    static MeetingDelivery::Endpoints value;
    return value;
}
}  // namespace

// Returns a copy, so the caller can go on using it after the lock is released.
MeetingDelivery::Endpoints MeetingDelivery::endpoints() {
    std::lock_guard lock(endpointsMutex);
    return storedEndpoints();
}

// After the swap the parameter holds the previous roots, and returning it lets a caller put them
// back later.
MeetingDelivery::Endpoints MeetingDelivery::setEndpoints(Endpoints value) {
    std::lock_guard lock(endpointsMutex);
    std::swap(storedEndpoints(), value);
    return value;
}

MeetingDelivery::Transport MeetingDelivery::defaultTransport() {
    return [](const platform::HttpRequest& request) { return platform::HttpClient::send(request); };
}

// Whatever the transport throws leaves here as a Failure, and a response counts as success only
// with a status from 200 to 299. The request is copied because the time-outs are overwritten,
// whatever the caller had set.
std::string MeetingDelivery::perform(const platform::HttpRequest& request, const Transport& session) {
    platform::HttpRequest copy = request;
    copy.connectTimeoutSeconds = requestTimeoutSeconds;
    copy.idleTimeoutSeconds = requestTimeoutSeconds;
    platform::HttpResponse response;
    try {
        response = session(copy);
    } catch (const Failure&) {
        // A Failure thrown by the transport itself passes through unchanged; without this clause
        // the last one would turn it into "unknown".
        throw;
    } catch (const platform::RedirectRefused& refused) {
        throw Failure::redirected(refused.from(), refused.target());
    } catch (const platform::NetError& error) {
        // The raw code is kept as it came, except in the offline case below, which the delivery
        // run recognises by its exact value.
        int code = error.rawCode();
        // A host that can't be found or reached while the machine has no
        // route at all is the missing connection, which must not count as a
        // failed attempt.
        if ((error.code() == platform::UrlErrorCode::cannotFindHost ||
             error.code() == platform::UrlErrorCode::cannotConnectToHost) &&
            platform::NetworkPath::satisfied() == false)
            code = static_cast<int>(platform::UrlErrorCode::notConnectedToInternet);
        throw Failure::network(code);
    } catch (...) {
        // An injected transport may throw something else entirely; it is reported as an unknown
        // network error so callers still see a Failure.
        throw Failure::network(static_cast<int>(platform::UrlErrorCode::unknown));
    }
    if (response.status >= 200 && response.status <= 299) return response.body;
    // A status below 100 is not an HTTP status, so it is reported as "http 0".
    throw Failure::http(response.status >= 100 ? response.status : 0);
}

// ----- Payload ---------------------------------------------------------------------

namespace {
// Formats a segment's start by dropping the fraction of a second: 65,900 ms gives "01:05" and
// 3,725,000 ms gives "1:02:05". Hours appear only from 3600 seconds on, and a negative start
// becomes "00:00".
std::string clockOf(int64_t startMs) {
    int64_t seconds = startMs / 1000;
    if (seconds < 0) seconds = 0;
    char buffer[64];
    if (seconds < 3600)
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", int(seconds / 60), int(seconds % 60));
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02d:%02d", (long long)(seconds / 3600), int(seconds % 3600 / 60),
                      int(seconds % 60));
    return buffer;
}

// All or nothing: one element that isn't a string rejects the whole list, so a payload never
// carries part of it.
std::optional<std::vector<std::string>> textArray(const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : value) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
    }
    return out;
}

// A file that can't be read and one whose JSON isn't an object both give an empty object, so
// callers can look up keys without checking first.
json readObject(const platform::OpenFolder& folder, const char* name) {
    auto read = folder.read(name);
    if (!read) return json::object();
    json v = platform::parseJson(*read.bytes);
    return v.is_object() ? v : json::object();
}

// The payload of the meeting in `folder`, known by the name `dir`: every
// file read through the folder.
MeetingDelivery::Payload payloadIn(const platform::OpenFolder& folder, const std::filesystem::path& dir,
                                   bool includeTranscript) {
    // Only an object counts as the calendar entry; with another type under that key, the title and
    // attendees are treated as absent.
    json meta = readObject(folder, "meta.json");
    std::optional<json> calendar;
    if (auto it = meta.find("calendar"); it != meta.end() && it->is_object()) calendar = *it;

    MeetingDelivery::Payload p;
    p.id = folderName(dir);
    if (includeTranscript) {
        auto names = SpeakerNameRecord::read(folder);
        // The transcript stays unset when it can't be read, but a readable one without segments
        // gives an empty string, and the requests then still include it.
        if (auto transcript = Transcript::read(folder)) {
            std::string text;
            bool first = true;
            // Speaker names are applied before the text is built, one line per segment, such as
            // "01:05 Anna: Hello". Line feeds go between segments only, so the text doesn't end in
            // one.
            for (const auto& s : SpeakerNames::forReading(*transcript, names).segments) {
                if (!first) text += "\n";
                first = false;
                text += clockOf(s.start_ms) + " " + s.speaker + ": " + s.text;
            }
            p.transcript = text;
        }
    }
    // The meeting's own title wins, then the calendar's, then the folder name. The test is for a
    // string, not for content, so an empty title in the metadata is still used.
    if (auto it = meta.find("title"); it != meta.end() && it->is_string())
        p.title = it->get<std::string>();
    else if (calendar && calendar->contains("title") && (*calendar)["title"].is_string())
        p.title = (*calendar)["title"].get<std::string>();
    else
        p.title = p.id;
    // Passed on exactly as stored, without parsing it as a date.
    if (auto it = meta.find("started"); it != meta.end() && it->is_string()) p.started = it->get<std::string>();
    if (calendar && calendar->contains("attendees"))
        if (auto list = textArray((*calendar)["attendees"])) p.participants = *list;
    // The UTF-8 check matters because the JSON library throws when it serialises invalid UTF-8; a
    // summary that fails it is left out and the rest of the meeting can still be sent.
    if (auto read = folder.read("summary.md"); read && text::isValidUtf8(*read.bytes))
        p.summary = text::trimmed(*read.bytes);
    return p;
}
}  // namespace

MeetingDelivery::Payload MeetingDelivery::payload(const std::filesystem::path& dir, bool includeTranscript) {
    return payloadIn(platform::OpenFolder(dir), dir, includeTranscript);
}

// The path only supplies the id here; the files are read through the folder the meeting already
// holds, not looked up again by name.
MeetingDelivery::Payload MeetingDelivery::payload(const OurMeeting& meeting, bool includeTranscript) {
    return payloadIn(meeting.folder(), meeting.path(), includeTranscript);
}

// ----- Webhook -----------------------------------------------------------------------

platform::HttpRequest MeetingDelivery::webhookRequest(const Payload& payload, const std::string& address) {
    // The trimmed address is both the one checked and the one sent to, so stray blanks around a
    // pasted address do no harm.
    std::string trimmed = text::trimmed(address);
    auto origin = platform::url::origin(trimmed);
    auto host = platform::url::host(trimmed);
    // A bad address throws before a request exists, so nothing reaches the transport.
    if (!origin || !host || host->empty()) throw Failure::badAddress();
    // The meeting goes over https, or to this computer (ThisComputer).
    if (!platform::url::mayCarrySecrets(trimmed)) throw Failure::badAddress();

    // The participants are written even when there are none, as an empty array, while a missing
    // start, summary or transcript leaves its key out altogether.
    json body = json::object();
    body["id"] = payload.id;
    body["participants"] = payload.participants;
    if (payload.started) body["started"] = *payload.started;
    if (payload.summary) body["summary"] = *payload.summary;
    body["title"] = payload.title;
    if (payload.transcript) body["transcript"] = *payload.transcript;

    platform::HttpRequest request;
    request.method = "POST";
    request.url = trimmed;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();  // nlohmann's objects keep their keys sorted
    return request;
}

// ----- Telegram ----------------------------------------------------------------------

std::vector<std::string> MeetingDelivery::split(const std::string& text, int limit) {
    // Lines are gathered in the buffer until the next one no longer fits, and a line longer than
    // the limit is cut hard. With a limit of 5, "ab\ncd\nefghij" gives "ab\ncd", "efghi" and "j".
    // A limit of zero or less gives no pieces, which also keeps the loop below from cutting
    // forever.
    std::vector<std::string> pieces;
    if (limit <= 0) return pieces;
    const size_t max = static_cast<size_t>(limit);
    // The views point into the text passed in, or at the literal line feed added below, so they
    // are valid only during this call.
    std::vector<std::string_view> buffer;  // characters
    auto emit = [&](const std::vector<std::string_view>& chars) {
        std::string s;
        for (auto c : chars) s += c;
        pieces.push_back(std::move(s));
    };
    size_t lineStart = 0;
    while (true) {
        size_t lf = text.find('\n', lineStart);
        std::string_view lineText(text.data() + lineStart,
                                  (lf == std::string::npos ? text.size() : lf) - lineStart);
        std::vector<std::string_view> line = graphemes::split(lineText);
        // The gathered lines are emitted before the first cut to keep the order. At least one
        // character is always left over, and it can share a piece with the lines that follow.
        while (line.size() > max) {
            if (!buffer.empty()) {
                emit(buffer);
                buffer.clear();
            }
            emit(std::vector<std::string_view>(line.begin(), line.begin() + static_cast<long>(max)));
            line.erase(line.begin(), line.begin() + static_cast<long>(max));
        }
        // The extra 1 is the line feed that would join the two: 2 gathered characters and a line
        // of 2 need 5. When the line starts a new piece, that line feed is dropped.
        if (!buffer.empty() && buffer.size() + 1 + line.size() > max) {
            emit(buffer);
            buffer = line;
        } else if (buffer.empty()) {
            // An empty line arriving here leaves the buffer empty, so blank lines at the start of
            // a piece disappear.
            buffer = line;
        } else {
            buffer.push_back("\n");
            buffer.insert(buffer.end(), line.begin(), line.end());
        }
        if (lf == std::string::npos) break;
        lineStart = lf + 1;
    }
    // An empty buffer is not emitted, so empty text gives no pieces and therefore no message.
    if (!buffer.empty()) emit(buffer);
    return pieces;
}

// Title, start and participants each take a line, and the lines for a missing start or an empty
// list are left out rather than left blank.
std::string MeetingDelivery::heading(const Payload& payload) {
    std::string out = payload.title;
    if (payload.started) out += "\n" + *payload.started;
    if (!payload.participants.empty()) {
        out += "\n";
        for (size_t i = 0; i < payload.participants.size(); ++i)
            out += (i ? ", " : "") + payload.participants[i];
    }
    return out;
}

// Builds every request before one is sent, text messages first and the transcript file last. A bad
// address therefore throws while nothing has gone out yet.
std::vector<platform::HttpRequest> MeetingDelivery::telegramRequests(const Payload& payload, const std::string& chat,
                                                                     const std::string& key) {
    // The token is part of the address; it never appears in what we log,
    // because failures carry only their short code.
    auto endpoint = [&](const std::string& method) {
        std::string address = endpoints().telegramRoot + "bot" + key + "/" + method;
        if (!platform::url::origin(address)) throw Failure::badAddress();
        return address;
    };
    std::string message = heading(payload);
    if (payload.summary) message += "\n\n" + *payload.summary;

    std::vector<platform::HttpRequest> requests;
    const std::string sendMessage = endpoint("sendMessage");
    // The limit counts the characters a reader sees, not bytes, so a piece can be well over 4000
    // bytes long.
    for (const auto& piece : split(message, 4000)) {
        platform::HttpRequest r;
        r.method = "POST";
        r.url = sendMessage;
        r.headers = {{"Content-Type", "application/json"}};
        json body = {{"chat_id", chat}, {"disable_web_page_preview", true}, {"text", piece}};
        r.body = body.dump();
        requests.push_back(std::move(r));
    }
    if (payload.transcript) {
        // The boundary must not occur inside the chat or the transcript, or the body would be
        // split there; a fresh UUID for each request makes that practically impossible.
        std::string boundary = "vesk-" + newUuidText();
        std::string body;
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"chat_id\"\r\n";
        // The empty line ends the part's headers; multipart bodies need it, and CRLF line ends,
        // for the server to find where the value begins.
        body += "\r\n";
        body += chat + "\r\n";
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"document\"; filename=\"transcript.txt\"\r\n";
        body += "Content-Type: text/plain; charset=utf-8\r\n";
        body += "\r\n";
        body += *payload.transcript + "\r\n";
        // The two trailing hyphens mark the end of the whole body.
        body += "--" + boundary + "--\r\n";
        platform::HttpRequest r;
        r.method = "POST";
        r.url = endpoint("sendDocument");
        // Must name the same boundary as the body, without the leading hyphens that the delimiter
        // lines add.
        r.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
        r.body = std::move(body);
        requests.push_back(std::move(r));
    }
    return requests;
}

}  // namespace scribwell
