/*
 * Turns an HTTP-style request for a "file:" URL into a response read from disk. Both public entry
 * points, send and stream, go through respond, which matches the URL against the registry's base
 * URL, splits the rest into decoded segments and then picks a folder listing or a file's bytes.
 * Either result is written through one Answer, which gathers the body when there are no stream
 * handlers and otherwise passes it on piece by piece. Statuses such as 404 are returned as
 * responses, while cancelling, a foreign URL and a read failure are thrown.
 */
#include "Brookvoice/Hub/LocalMirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/fs/AtomicFile.h"

namespace fs = std::filesystem;

namespace brookvoice {
namespace {

constexpr std::size_t kChunkSize = 65536;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Nothing for a broken escape or an encoded NUL.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        // "%00" would put a NUL into the name, and the path given to open would then end there.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        // For "%2F" this is 2 * 16 + 15 = 47, the slash. The step below skips the two digits and
        // the loop's own step the sign.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// What a request under the base URL names, as decoded path segments; nothing
// when a segment could step out of the folder or does not decode.
struct MirrorPath {
    fs::path root;
    // No list at all means a malformed path, which respond answers with 400; an empty list means
    // the base folder itself.
    std::optional<std::vector<std::string>> segments;
};

std::optional<MirrorPath> underMirror(const std::string& url) {
    const std::string base = ModelRegistry::baseURL();
    const auto root = LocalMirror::localPath(base);
    if (!root || url.compare(0, base.size(), base) != 0) return std::nullopt;
    std::string_view rest(url);
    rest = rest.substr(base.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    // "file:///models2/x" does not lie under "file:///models".
    if (!rest.empty() && rest.front() != '/' && base.back() != '/') return std::nullopt;
    MirrorPath request{*root, std::vector<std::string>{}};
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos) slash = rest.size();
        // Splitting comes before decoding, so an encoded slash stays inside its segment and is
        // refused below, and "%2e%2e" is recognised as "..".
        const auto segment = percentDecoded(rest.substr(start, slash - start));
        if (!segment || *segment == "." || *segment == ".." || segment->find('/') != std::string::npos) {
            request.segments.reset();
            return request;
        }
        if (!segment->empty()) request.segments->push_back(*segment);
        start = slash + 1;
    }
    return request;
}

fs::path joined(fs::path folder, const std::vector<std::string>& segments, std::size_t from) {
    for (std::size_t i = from; i < segments.size(); ++i) folder /= segments[i];
    return folder;
}

// Hands a body to the caller: into the response, or to the stream handlers.
class Answer {
public:
    // Keeps only a pointer to the handlers, which must outlive this object. A null pointer means
    // the body is gathered in the response.
    Answer(const platform::HttpRequest& request, const platform::HttpStreamHandlers* handlers, std::stop_token stop)
        : handlers_(handlers), stop_(std::move(stop)) {
        response_.url = request.url;
    }

    // Must run before data, so that onResponse sees the status and headers ahead of the first
    // bytes.
    void begin(int status, platform::HttpHeaders headers) {
        response_.status = status;
        response_.headers = std::move(headers);
        if (handlers_ && handlers_->onResponse) handlers_->onResponse(response_.status, response_.headers);
    }

    void data(const char* bytes, std::size_t size, std::int64_t expected) {
        if (stop_.stop_requested()) cancelled();
        received_ += static_cast<std::int64_t>(size);
        if (!handlers_) {
            response_.body.append(bytes, size);
            return;
        }
        // A false from onData ends the transfer with the same exception as a requested stop, so
        // callers see one kind of cancellation.
        if (handlers_->onData && !handlers_->onData(bytes, size)) cancelled();
        if (handlers_->onProgress && received_ > 0) handlers_->onProgress(received_, expected);
    }

    platform::HttpResponse whole(int status, const std::string& contentType, const std::string& body) {
        begin(status, {{"content-type", contentType}, {"content-length", std::to_string(body.size())}});
        if (!body.empty()) data(body.data(), body.size(), static_cast<std::int64_t>(body.size()));
        return finished();
    }

    // Moves the response out, so it is called once, as the last step.
    platform::HttpResponse finished() { return std::move(response_); }

    [[noreturn]] static void cancelled() {
        throw platform::NetError(platform::UrlErrorCode::cancelled, "the request to the local model mirror was cancelled");
    }

    bool stopRequested() const { return stop_.stop_requested(); }

private:
    const platform::HttpStreamHandlers* handlers_;
    std::stop_token stop_;
    platform::HttpResponse response_;
    std::int64_t received_ = 0;
};

platform::HttpResponse notFound(Answer& answer) { return answer.whole(404, "text/plain", "Entry not found"); }

// The tree API's answer for one folder of a repository: its files with their
// sizes and its folders, by name. Folders reached through a symbolic link are
// left out, so the listing can never run in circles.
platform::HttpResponse listing(Answer& answer, const fs::path& folder, const std::string& repoPath) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return answer.whole(404, "application/json", R"({"error":"Entry not found"})");
    std::vector<std::pair<std::string, nlohmann::json>> entries;
    // A failed step sets ec, which ends the loop and is thrown after it, so a partly read folder
    // is not passed off as a full listing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Paths are relative to the repository, not to this folder: "x.bin" in "a/b" is given as
        // "a/b/x.bin".
        const std::string path = repoPath.empty() ? name : repoPath + "/" + name;
        std::error_code statusError;
        // is_directory follows links, so the link test must come first. A link to a regular file
        // reaches the branch below and is listed with its target's size.
        if (!it->is_symlink(statusError) && it->is_directory(statusError)) {
            entries.emplace_back(name, nlohmann::json{{"type", "directory"}, {"path", path}});
        } else if (it->is_regular_file(statusError)) {
            const auto size = it->file_size(statusError);
            if (statusError) continue;
            entries.emplace_back(name, nlohmann::json{{"type", "file"}, {"path", path}, {"size", size}});
        }
    }
    if (ec) throw platform::FileError("couldn't list " + folder.string() + ": " + ec.message(), ec.value());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    nlohmann::json page = nlohmann::json::array();
    for (auto& [name, entry] : entries) page.push_back(std::move(entry));
    return answer.whole(200, "application/json", page.dump());
}

// The file is opened first and examined through the descriptor, so the type, the size and the
// bytes all belong to the same file even if the path is replaced meanwhile.
platform::HttpResponse file(Answer& answer, const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return answer.whole(403, "text/plain", "Access denied");
        return notFound(answer);
    }
    // Closes the descriptor on every way out, also when a handler's stop or a read error throws.
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Opening a folder read-only can succeed, so this is where a folder becomes a 404.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return notFound(answer);
    const auto size = static_cast<std::int64_t>(info.st_size);
    answer.begin(200, {{"content-type", "application/octet-stream"}, {"content-length", std::to_string(size)}});
    std::vector<char> chunk(kChunkSize);
    for (;;) {
        if (answer.stopRequested()) Answer::cancelled();
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw platform::FileError("couldn't read " + path.string() + ": " + std::strerror(errno), errno);
        }
        if (n == 0) break;
        answer.data(chunk.data(), static_cast<std::size_t>(n), size);
    }
    return answer.finished();
}

platform::HttpResponse respond(const platform::HttpRequest& request, const platform::HttpStreamHandlers* handlers,
                               std::stop_token stop) {
    const auto target = underMirror(request.url);
    if (!target)
        throw platform::NetError(platform::UrlErrorCode::unsupportedURL,
                                 "a file URL is read only from the local model mirror that the hub's base URL names");
    Answer answer(request, handlers, std::move(stop));
    if (request.method != "GET") return answer.whole(405, "text/plain", "Method not allowed");
    if (!target->segments) return answer.whole(400, "text/plain", "Bad request");
    const auto& segments = *target->segments;

    // "api/models/<owner>/<name>/tree/main/<folder>" lists
    // "<owner>/<name>/resolve/main/<folder>"; datasets live under "datasets/".
    if (!segments.empty() && segments[0] == "api") {
        // The size test guards the indexes after it. "api/models/o/n/tree/main/a/b" has 8 segments
        // and lists "o/n/resolve/main/a/b" with repoPath "a/b"; with exactly 6 the top folder of
        // the repository is listed.
        if (segments.size() < 6 || (segments[1] != "models" && segments[1] != "datasets") || segments[4] != "tree" ||
            segments[5] != "main")
            return notFound(answer);
        fs::path folder = target->root;
        if (segments[1] == "datasets") folder /= "datasets";
        folder = folder / segments[2] / segments[3] / "resolve" / "main";
        std::string repoPath;
        for (std::size_t i = 6; i < segments.size(); ++i) repoPath += (repoPath.empty() ? "" : "/") + segments[i];
        return listing(answer, joined(folder, segments, 6), repoPath);
    }
    return file(answer, joined(target->root, segments, 0));
}

}  // namespace

std::optional<fs::path> LocalMirror::localPath(const std::string& url) {
    if (!startsWithIgnoringCase(url, "file://")) return std::nullopt;
    std::string_view rest(url);
    rest.remove_prefix(7);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // The length test turns the prefix test into equality, so "localhostx" is refused.
    if (!host.empty() && !(host.size() == 9 && startsWithIgnoringCase(host, "localhost"))) return std::nullopt;
    rest.remove_prefix(slash);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto path = percentDecoded(rest);
    if (!path) return std::nullopt;
    return fs::path(*path);
}

// Wider than localPath: "file:/x" counts here although localPath gives nothing for it.
bool LocalMirror::isFileURL(const std::string& url) { return startsWithIgnoringCase(url, "file:"); }

platform::HttpResponse LocalMirror::send(const platform::HttpRequest& request, std::stop_token stop) {
    return respond(request, nullptr, std::move(stop));
}

platform::HttpResponse LocalMirror::stream(const platform::HttpRequest& request,
                                           const platform::HttpStreamHandlers& handlers, std::stop_token stop) {
    return respond(request, &handlers, std::move(stop));
}

}  // namespace brookvoice
