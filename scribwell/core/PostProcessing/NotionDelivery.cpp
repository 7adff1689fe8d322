// The Notion channel: a new page under the page the user chose, titled with
// the meeting, holding the when-and-who line, the summary as blocks and,
// when asked for, the transcript.
#include <cctype>

#include "platform/net/Url.h"
#include "scribwell/core/PostProcessing/Graphemes.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
using nlohmann::json;

namespace {
// Handed to split as the size limit for the text of one block. It stays under the 2000 characters
// Notion accepts in a single text object, so raising it past that would have requests refused.
constexpr int blockTextLimit = 1900;
// The most blocks sent in one request. Notion takes at most 100 children per call, so a longer
// page is created with its first blocks and the others are appended afterwards.
constexpr size_t batchSize = 100;

// The type appears twice in the result: as the value of "type" and as the key under which the text
// sits. It must therefore be a kind of block that keeps its content in "rich_text".
json block(const std::string& type, const std::string& text) {
    json richText = json::array({json{{"type", "text"}, {"text", json{{"content", text}}}}});
    return json{{"object", "block"}, {"type", type}, {type, json{{"rich_text", richText}}}};
}

// A line of nothing but spaces and tabs comes back empty, which markdownBlocks takes as a line to
// skip. Leading indentation goes too, so an indented "- item" becomes an ordinary bullet.
std::string trimmedSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

// Takes a bare identifier or a page address and returns 32 lower-case hex digits without hyphens.
// Only the text before the first '?' counts, so an identifier in the query is not mistaken for the
// page's. In "Cafe-" followed by 32 digits, the letters c, a, f and e are hex as well, giving 36;
// keeping the last 32 drops them.
std::optional<std::string> MeetingDelivery::notionPageID(const std::string& page) {
    std::string piece = page;
    size_t start = 0;
    // Finds the first non-empty piece between question marks, so a leading '?' is passed over.
    // Text made of question marks alone leaves piece as the whole input, which holds no hex digits
    // and is refused below.
    while (start <= page.size()) {
        size_t q = page.find('?', start);
        std::string candidate = page.substr(start, q == std::string::npos ? std::string::npos : q - start);
        if (!candidate.empty()) {
            piece = candidate;
            break;
        }
        if (q == std::string::npos) break;
        start = q + 1;
    }
    std::string lower;
    for (unsigned char c : piece) lower += static_cast<char>(std::tolower(c));
    std::string digits;
    for (char c : lower)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() < 32) return std::nullopt;
    std::string id = digits.substr(digits.size() - 32);
    // The digits were gathered from anywhere in the text, so they must also prove to be its
    // unbroken ending, hyphens aside. An identifier written in the 8-4-4-4-12 form passes; one
    // followed by "/x" does not, because the text then ends in "/x".
    std::string withoutHyphens;
    for (char c : lower)
        if (c != '-') withoutHyphens += c;
    if (withoutHyphens.size() < id.size() || withoutHyphens.compare(withoutHyphens.size() - id.size(), id.size(), id) != 0)
        return std::nullopt;
    return id;
}

// Works line by line: each line that isn't blank becomes one or more blocks of a single type, and
// blank lines leave no trace. Inline marks such as ** are not interpreted and stay in the text.
std::vector<json> MeetingDelivery::markdownBlocks(const std::string& markdown) {
    std::vector<json> out;
    size_t start = 0;
    while (true) {
        size_t lf = markdown.find('\n', start);
        std::string line =
            trimmedSpacesAndTabs(markdown.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (!line.empty()) {
            std::string type = "paragraph";
            size_t drop = 0;
            // The space belongs to the marker, and drop counts it: "## Plan" drops 3 and leaves
            // "Plan". "#tag" and "#### Deep" match nothing and stay paragraphs with their signs.
            // The line is already trimmed, so a lone "-" is a paragraph too.
            if (startsWith(line, "### ")) type = "heading_3", drop = 4;
            else if (startsWith(line, "## ")) type = "heading_2", drop = 3;
            else if (startsWith(line, "# ")) type = "heading_1", drop = 2;
            else if (startsWith(line, "- ") || startsWith(line, "* ")) type = "bulleted_list_item", drop = 2;
            // Each piece of an overlong line repeats the line's type, so a long bullet turns into
            // several bullets.
            for (const auto& piece : split(line.substr(drop), blockTextLimit)) out.push_back(block(type, piece));
        }
        // The last line has no line feed after it, so the loop ends only once that line has been
        // handled.
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return out;
}

std::vector<json> MeetingDelivery::notionBlocks(const Payload& payload) {
    std::vector<json> out;
    std::string meta;
    if (payload.started) meta = *payload.started;
    if (!payload.participants.empty()) {
        std::string people;
        for (size_t i = 0; i < payload.participants.size(); ++i) people += (i ? ", " : "") + payload.participants[i];
        // The dot separates only when both halves exist: "10:00" with Ann and Bob gives "10:00 ·
        // Ann, Bob", and without a start time just "Ann, Bob".
        meta += (meta.empty() ? "" : " \u00B7 ") + people;
    }
    if (payload.started || !payload.participants.empty()) out.push_back(block("paragraph", meta));
    if (payload.summary) {
        auto summary = markdownBlocks(*payload.summary);
        out.insert(out.end(), summary.begin(), summary.end());
    }
    if (payload.transcript) {
        out.push_back(block("heading_2", localised("Transcript", "Расшифровка")));
        // The transcript is cut by size and not read as Markdown, so a spoken line that begins
        // with "- " or "# " stays plain text.
        for (const auto& piece : split(*payload.transcript, blockTextLimit)) out.push_back(block("paragraph", piece));
    }
    return out;
}

// Both the page and the address are checked before anything is sent. The first request creates the
// page; further ones are needed only when the blocks don't fit into it.
void MeetingDelivery::sendToNotion(const Payload& payload, const std::string& page, const std::string& key,
                                   const Transport& session) {
    auto pageID = notionPageID(page);
    if (!pageID) throw Failure::badAddress();
    auto blocks = notionBlocks(payload);
    const std::string root = endpoints().notionRoot;

    // Builds a request without sending it. The path is joined straight onto root, so root has to
    // end in a slash. An address with no recognisable origin throws before the key is put into the
    // request.
    auto request = [&](const std::string& method, const std::string& path, const json& body) {
        platform::HttpRequest r;
        r.method = method;
        r.url = root + path;
        if (!platform::url::origin(r.url)) throw Failure::badAddress();
        // Sent as "Authorization: Bearer <token>", and only to the API's own origin.
        r.bearerToken = key;
        r.headers = {{"Notion-Version", "2022-06-28"}, {"Content-Type", "application/json"}};
        r.body = body.dump();
        return r;
    };

    // With 250 blocks, 100 go into the creation request, and the loop below appends 100 to 199 and
    // then 200 to 249.
    size_t first = std::min(blocks.size(), batchSize);
    json create = {
        {"children", json(std::vector<json>(blocks.begin(), blocks.begin() + static_cast<long>(first)))},
        {"parent", json{{"page_id", *pageID}}},
        {"properties",
         json{{"title", json{{"title", json::array({json{{"text", json{{"content", payload.title}}}}})}}}}}};
    std::string answer = perform(request("POST", "v1/pages", create), session);
    if (blocks.size() <= batchSize) return;

    // Parsing with exceptions off turns a malformed answer into a discarded value, so it meets the
    // same failure as an answer without a text "id": there is no page to append to.
    json created = json::parse(answer, nullptr, false);
    if (created.is_discarded() || !created.is_object() || !created.contains("id") || !created["id"].is_string())
        throw Failure::http(0);
    // The identifier comes from the answer: it becomes exactly one path segment.
    std::string appendPath = "v1/blocks/" + platform::url::encodePathSegment(created["id"].get<std::string>()) +
                             "/children";
    // The batches go one after another because each is added at the end of the page; sending them
    // out of order would shuffle the text.
    for (size_t at = first; at < blocks.size(); at += batchSize) {
        size_t end = std::min(blocks.size(), at + batchSize);
        json body = {{"children", json(std::vector<json>(blocks.begin() + static_cast<long>(at),
                                                           blocks.begin() + static_cast<long>(end)))}};
        perform(request("PATCH", appendPath, body), session);
    }
}

}  // namespace scribwell
