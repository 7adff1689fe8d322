#pragma once
// `scribwell mcp`: serves the recordings to an MCP client over standard input
// and output until the input ends. Replies go to the standard output the
// process was started with; from the start of the loop anything else the
// program prints to standard output lands on standard error.
#include <cstddef>
#include <optional>
#include <string>

namespace scribwell {

class MCPServer;

struct MCPCommand {
    static constexpr const char* name = "mcp";
    static constexpr const char* abstract = "Serve the recordings to an MCP client over stdio, read-only.";
    static constexpr const char* outHelp = "Recordings root directory (overrides the config file).";

    // The recordings root from the command line.
    std::optional<std::string> out;

    // The line loop; returns at the end of the input.
    void run() const;

    // Keeps a copy of standard output for the replies and points descriptor
    // 1 at standard error; returns the copy (close-on-exec).
    static int keepRepliesApart();

    // The longest line read, in bytes: a request is a few hundred. A longer
    // one is refused with a JSON-RPC error (-32600, id null) as soon as it
    // passes the limit, and the rest of it is let go unread as it comes.
    static constexpr size_t lineLimit = 1 << 20;

    // Reads lines from `input` and writes each reply and a line feed to
    // `output` until the input ends (or the output is gone).
    static void serve(const MCPServer& server, int input, int output);
};

}  // namespace scribwell
