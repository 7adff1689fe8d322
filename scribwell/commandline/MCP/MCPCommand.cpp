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
    std::string pending;
    size_t scanned = 0;  // bytes of `pending` known to hold no line feed
    char buffer[65536];
    bool ended = false;
    while (!ended) {
        ssize_t n = ::read(input, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            if (pending.empty()) break;
            pending += '\n';  // the last line may lack its line feed
        } else {
            pending.append(buffer, size_t(n));
        }
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', std::max(start, scanned))) != std::string::npos; start = end + 1) {
            std::string_view line(pending.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (auto reply = server.reply(line))
                if (!writeAll(output, *reply + "\n")) return;  // nobody reads the replies any more
        }
        pending.erase(0, start);
        scanned = pending.size();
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
