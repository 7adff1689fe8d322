#pragma once
// Building a feedback message from what the user typed, and delivering one
// to the feedback service.
//
// Before a message exists its text and contact are cleaned: file paths
// (macOS, Windows and Linux forms, and anything under this user's home
// folder) become "[путь]", and this user's login name and this machine's
// host name become "[имя]" and "[компьютер]", so nothing in a message names
// the user or the machine beyond what they chose to write. Then both are
// trimmed and bounded.
#include <filesystem>
#include <optional>
#include <string>

#include "scribwell/core/Feedback/FeedbackMessage.h"

namespace platform {
struct HttpRequest;
}

namespace scribwell {

class Feedback {
public:
    enum class Outcome { delivered, tryLater, refused };

    static constexpr size_t textLimit = 3800;     // Unicode scalars
    static constexpr size_t contactLimit = 200;   // Unicode scalars
    static constexpr const char* pathMarker = "[путь]";
    static constexpr const char* userMarker = "[имя]";
    static constexpr const char* hostMarker = "[компьютер]";
    static constexpr const char* standardEndpoint = "https://feedback.vesk.app/feedback";

    // Who and where the program runs, as cleaning removes it.
    struct Identity {
        std::filesystem::path home;
        std::string user;
        std::string host;
        // The current home, its USER (else the account's name) and the host name.
        static Identity current();
    };

    // The message, or none when the cleaned text is empty or too long, or
    // the cleaned contact is too long.
    static std::optional<FeedbackMessage> message(FeedbackKind kind, const std::string& text,
                                                  const std::string& contact, const std::string& version,
                                                  const Identity& identity = Identity::current());
    // `input` with paths, user name and host name replaced, trimmed.
    static std::string clean(const std::string& input, const Identity& identity = Identity::current());
    // Whether `text` holds something cleaning would replace as a path.
    static bool containsPath(const std::string& text, const Identity& identity = Identity::current());
    // Unicode scalars of UTF-8 text.
    static size_t scalarCount(const std::string& text);

    // One delivery attempt; never throws. Blocks: call it off the main thread.
    static Outcome send(const FeedbackMessage& message);
    // The same to another address of the service.
    static Outcome send(const FeedbackMessage& message, const std::string& endpoint);
    // How a status code of the service's answer reads.
    static Outcome outcome(int status);
    // The POST of one message to `endpoint()`.
    static platform::HttpRequest request(const FeedbackMessage& message, const std::string& endpoint);

    // The version of this build, sent with every message.
    static std::string appVersion();

    // The service address: `standardEndpoint` unless a scope binds another
    // for the current task and the tasks it starts.
    static std::string endpoint();
    class EndpointScope {
    public:
        explicit EndpointScope(std::string url);
        ~EndpointScope();
        EndpointScope(const EndpointScope&) = delete;
        EndpointScope& operator=(const EndpointScope&) = delete;

    private:
        struct Impl;
        Impl* impl_;
    };
};

}  // namespace scribwell
