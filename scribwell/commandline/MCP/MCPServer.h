#pragma once
// The MCP protocol of `scribwell mcp`: JSON-RPC 2.0, one message (or batch)
// per line, the methods initialize, ping, tools/list and tools/call, and five
// read-only tools over the meeting library. The server keeps no state between
// messages: every method works at any time, and every tool call reads the
// recordings root afresh.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "scribwell/core/Companion/MeetingLibrary.h"

namespace scribwell {

class MCPServer {
public:
    // A tool's failure; its text is what the tool's caller sees.
    class ToolError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
        const char* description() const { return what(); }
    };

    using Library = std::function<MeetingLibrary()>;

    // `library` is called anew for every tool call.
    explicit MCPServer(Library library, std::string version = "dev");

    // The reply line (without its line feed) to one input line, or nothing.
    std::optional<std::string> reply(std::string_view line) const;
    // The reply to one message, or nothing (notifications, responses).
    std::optional<nlohmann::json> handle(const nlohmann::json& message) const;
    // The reply to a "tools/call" request.
    nlohmann::json call(const nlohmann::json& id, const nlohmann::json& params) const;
    // A tool's text; throws ToolError or MeetingLibrary::Problem.
    std::string run(const std::string& name, const nlohmann::json& arguments) const;

    nlohmann::json initializeResult(const nlohmann::json& params) const;
    static const nlohmann::json& tools();
    static nlohmann::json count(const std::string& description);
    static std::string list(const MeetingLibrary& library, size_t offset, size_t limit);
    // The argument's text; throws ToolError.
    static std::string text(const std::string& name, const nlohmann::json& arguments);
    static nlohmann::json failure(const nlohmann::json& id, int code, const std::string& message);
    // Compact JSON, keys sorted, "/" unescaped; nothing when it can't be written.
    static std::optional<std::string> encoded(const nlohmann::json& value);

    static constexpr const char* defaultProtocolVersion = "2025-11-25";

private:
    Library library_;
    std::string version_;
};

}  // namespace scribwell
