#pragma once
// Sends a finished meeting once to each target the user configured: a
// webhook, a Telegram chat and a Notion page. Every piece of bookkeeping
// (whether a delivery is owed, which targets have the meeting, which failed
// and how often) lives in the session's "meta.json"; nothing is kept here.
//
// The run writes its outcome only after every target was tried, so a crash
// between sending and recording can at worst send a meeting again; it never
// loses a delivery that is still owed.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

class MeetingDelivery {
public:
    enum class Channel { webhook, telegram, notion };
    static const std::vector<Channel>& allChannels();
    static std::string rawValue(Channel channel);
    static std::optional<Channel> channelFromRaw(const std::string& raw);
    // "Webhook", "Telegram", "Notion".
    static std::string displayName(Channel channel);

    // The configuration's delivery record (webhook, Telegram chat and key,
    // Notion page and key, whether to include the transcript).
    struct Settings : Config::DeliverySettings {
        bool operator==(const Settings&) const = default;

        // The configured channels in the fixed order webhook, telegram, notion.
        std::vector<Channel> channels() const;
        static Settings from(const Config::DeliverySettings& settings);
        // `Config::delivery()`, read now.
        static Settings configured();
    };

    // The error of every channel.
    class Failure : public std::runtime_error {
    public:
        enum class Kind { http, network, badAddress };
        static Failure http(int status);
        static Failure network(int urlErrorCode);
        static Failure badAddress();
        // A redirect from `from` to `target`, another origin, that wasn't
        // followed: "network -1011", with a sentence saying so.
        static Failure redirected(const std::string& from, const std::string& target);

        Kind kind() const { return kind_; }
        int status() const { return value_; }   // http
        int urlCode() const { return value_; }  // network
        // "http 404", "network -1009", "address".
        std::string code() const;
        // What the code alone doesn't tell, for the session's log; often empty.
        const std::string& detail() const { return detail_; }
        bool operator==(const Failure& other) const { return kind_ == other.kind_ && value_ == other.value_; }

    private:
        Failure(Kind kind, int value);
        Kind kind_;
        int value_;
        std::string detail_;
    };

    struct Payload {
        std::string id;
        std::string title;
        std::optional<std::string> started;
        std::vector<std::string> participants;
        std::optional<std::string> summary;
        std::optional<std::string> transcript;
        bool operator==(const Payload&) const = default;
    };

    // Where the public services live; tests point them at a local server.
    struct Endpoints {
        std::string telegramRoot = "https://api.telegram.org/";
        std::string notionRoot = "https://api.notion.com/";
    };
    static Endpoints endpoints();
    // Replaces the roots for the whole process (tests); returns the previous ones.
    static Endpoints setEndpoints(Endpoints endpoints);

    // Sends one HTTP request through an injectable transport.
    using Transport = std::function<platform::HttpResponse(const platform::HttpRequest&)>;
    static Transport defaultTransport();

    static constexpr int maxAttempts = 5;
    static constexpr double requestTimeoutSeconds = 30;

    // ----- Orchestration --------------------------------------------------
    // Its record read, its claim taken, its payload read and its outcome
    // written through the meeting's folder judged, wherever it has gone
    // meanwhile: a folder of the user's under its name is neither sent nor
    // written.
    static void deliverIfDue(const OurMeeting& meeting, const Settings& settings,
                             const Transport& session = defaultTransport());
    // The same for the folder at `dir`, judged once here.
    static void deliverIfDue(const std::filesystem::path& dir, const Settings& settings,
                             const Transport& session = defaultTransport());
    // "Send again": clears the failures, makes the delivery owed, delivers.
    static void retry(const std::filesystem::path& dir, const Settings& settings,
                      const Transport& session = defaultTransport());
    // The notice for the recordings window, or nothing.
    static std::optional<std::string> failureLine(const std::filesystem::path& dir);

    // ----- Sending ----------------------------------------------------------
    // Sends once with a 30-second time-out; the body for 2xx, else throws Failure.
    static std::string perform(const platform::HttpRequest& request, const Transport& session);

    // ----- Payload and webhook ---------------------------------------------
    static Payload payload(const std::filesystem::path& dir, bool includeTranscript);
    static Payload payload(const OurMeeting& meeting, bool includeTranscript);
    static platform::HttpRequest webhookRequest(const Payload& payload, const std::string& address);

    // ----- Telegram ---------------------------------------------------------
    static std::vector<platform::HttpRequest> telegramRequests(const Payload& payload, const std::string& chat,
                                                               const std::string& key);
    // Pieces of at most `limit` characters, cut at line feeds where possible.
    static std::vector<std::string> split(const std::string& text, int limit);
    static std::string heading(const Payload& payload);

    // ----- Notion -----------------------------------------------------------
    static std::optional<std::string> notionPageID(const std::string& page);
    static std::vector<nlohmann::json> notionBlocks(const Payload& payload);
    static std::vector<nlohmann::json> markdownBlocks(const std::string& markdown);
    static void sendToNotion(const Payload& payload, const std::string& page, const std::string& key,
                             const Transport& session);
};

}  // namespace scribwell
