#include "scribwell/commandline/MCP/MCPCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "scribwell/commandline/MCP/MCPServer.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Version/AppVersion.h"

namespace scribwell {

namespace {

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

void MCPCommand::serve(const MCPServer& server, int input, int output) {
    // The line read so far, never more than the limit; past it the rest of
    // the line is let go as it comes, its refusal already written.
    std::string line;
    bool refused = false;
    char buffer[65536];
    const std::string refusal = *MCPServer::encoded(MCPServer::failure(
        nullptr, -32600, "A line longer than " + std::to_string(lineLimit) + " bytes: it was not read."));
    for (;;) {
        ssize_t n = ::read(input, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The last line may lack its line feed.
        const bool ended = n <= 0;
        std::string_view chunk = ended ? std::string_view("\n", line.empty() && !refused ? 0 : 1)
                                       : std::string_view(buffer, size_t(n));
        while (!chunk.empty()) {
            const size_t feed = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, feed);
            chunk = feed == std::string_view::npos ? std::string_view() : chunk.substr(feed + 1);
            if (!refused && line.size() + piece.size() > lineLimit) {
                refused = true;
                line.clear();
                line.shrink_to_fit();
                if (!writeAll(output, refusal + "\n")) return;  // nobody reads the replies any more
            }
            if (!refused) line.append(piece);
            if (feed == std::string_view::npos) break;
            // The line is whole.
            if (!refused) {
                std::string_view whole(line);
                if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
                if (auto reply = server.reply(whole))
                    if (!writeAll(output, *reply + "\n")) return;
            }
            line.clear();
            refused = false;
        }
        if (ended) return;
    }
}

int MCPCommand::keepRepliesApart() {
    std::cout.flush();
    std::fflush(stdout);
    int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (replies < 0) throw std::runtime_error("can't keep the standard output for the replies");
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return replies;
}

void MCPCommand::run() const {
    // Replies go to a copy of the standard output the process was started
    // with; descriptor 1 then points at standard error, so nothing else any
    // part of the program prints can reach the reply stream.
    const int replies = keepRepliesApart();
    // A client that goes away ends the loop instead of the process.
    ::signal(SIGPIPE, SIG_IGN);

    const auto root = out;
    MCPServer server([root] { return MeetingLibrary(Config::resolveRoot(root)); }, AppVersion::text());
    serve(server, STDIN_FILENO, replies);
    ::close(replies);
}

}  // namespace scribwell
