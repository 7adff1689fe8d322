/*
 * Lists the files of a model repository by walking the hub's tree pages folder by folder. Each
 * page comes through a fetcher passed in by the caller, so the walk itself does not depend on how
 * requests are sent. Subfolders are listed by recursion with the same filter and fetcher, and
 * their files are merged into the parent's result. A bad page or a rate limit throws and abandons
 * the whole listing, while a repeated page link only ends the current folder with what was found
 * so far.
 */
#include "Brookvoice/Hub/HFTreeLister.h"

#include <nlohmann/json.hpp>

#include <set>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/net/Url.h"

namespace brookvoice {
namespace {

const AppLogger& treeListerLogger() {
    static const AppLogger instance("HFTreeLister");
    return instance;
}

// The path of a URL, for messages (never its query).
std::string urlPath(const std::string& url) {
    auto scheme = url.find("://");
    auto start = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
    // A URL with a host but no path gives "/". Otherwise the text from the first slash after the
    // host up to "?" or "#" is kept, so a paging cursor stays out of the message.
    if (start == std::string::npos) return "/";
    auto end = url.find_first_of("?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Folder paths come from the hub's answers: each segment is percent-encoded
// so that no name can step outside the repository's tree in the URL.
std::string encodedFolder(const std::string& folder) {
    std::string out;
    size_t start = 0;
    while (true) {
        // Splitting at slashes first keeps them as separators while the names between them are
        // encoded: "a/../c" becomes "a/%2E%2E/c".
        size_t slash = folder.find('/', start);
        std::string segment = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // "." and ".." would be resolved away by the URL layer: spell them out.
        if (segment == "." || segment == "..")
            out += segment == "." ? "%2E" : "%2E%2E";
        else
            out += platform::url::encodePathSegment(segment);
        if (slash == std::string::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

}  // namespace

HFTreeLister::Fetcher HFTreeLister::fetch(const SessionConfiguration& configuration, std::stop_token stop) {
    // The settings and stop token are captured by value, so the fetcher can be kept after this
    // call has returned.
    return [configuration, stop](const std::string& url) {
        // Checked for each page, so going offline in the middle of a listing stops it at the next
        // request.
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + urlPath(url) + ")");
        platform::HttpRequest request;
        request.url = url;
        HFClient::prepare(request, configuration);
        return HFClient::send(request, stop);
    };
}

// Calls itself for each accepted subfolder. The set of seen URLs belongs to one call, so it guards
// the paging of a single folder; endless descent is prevented by the check on folder paths.
std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& startingAt,
                                               const IncludeFilter& include, const Fetcher& fetch) {
    const std::string pathPart = startingAt.empty() ? "tree/main" : "tree/main/" + encodedFolder(startingAt);
    std::optional<std::string> next = ModelRegistry::apiModels(repoRemotePath, pathPart);
    std::vector<RemoteFile> files;
    std::set<std::string> seen;

    while (next) {
        // A link back to a page already read would loop forever, so the files gathered up to here
        // are returned with a warning.
        if (seen.count(*next)) {
            treeListerLogger().warning("Pagination cursor for " +
                                       (startingAt.empty() ? std::string("repo root") : startingAt) + " repeats " +
                                       *next + "; stopping after " + std::to_string(seen.size()) + " page(s).");
            return files;
        }
        seen.insert(*next);
        platform::HttpResponse response = fetch(*next);

        if (response.status == 429 || response.status == 503) {
            throw DownloadError::rateLimited(
                response.status, "Rate limited while " +
                                     (startingAt.empty() ? std::string("listing files") : "listing files in " + startingAt) +
                                     " (HTTP " + std::to_string(response.status) + ")");
        }
        // Runs before the parser, so that an HTML page is reported as such and not as a JSON
        // syntax error.
        HFClient::validateJSONResponse(response.body, startingAt);
        nlohmann::json page = nlohmann::json::parse(response.body);
        if (!page.is_array()) throw DownloadError::invalidResponse();
        // The whole page is checked before any entry is used, so a malformed page fails before its
        // subfolders cost further requests.
        for (const auto& entry : page)
            if (!entry.is_object()) throw DownloadError::invalidResponse();

        for (const auto& entry : page) {
            auto path = entry.find("path");
            auto type = entry.find("type");
            // An entry without a text path and type is skipped, and the rest of the page still
            // counts.
            if (path == entry.end() || !path->is_string() || type == entry.end() || !type->is_string()) continue;
            const std::string p = path->get<std::string>();
            const std::string t = type->get<std::string>();
            if (t == "directory") {
                // Only folders inside this one are entered: an entry naming
                // this folder (or one outside it) would list forever.
                const bool inside = startingAt.empty() ? !p.empty() : p.rfind(startingAt + "/", 0) == 0 && p.size() > startingAt.size() + 1;
                // Inside "a/b", the path "a/b/c" is entered, but "a/b" and "a/bc" are not. A
                // folder the filter refuses is skipped with everything below it and costs no
                // request.
                if (inside && include(p, true)) {
                    auto inner = listTree(repoRemotePath, p, include, fetch);
                    files.insert(files.end(), inner.begin(), inner.end());
                }
            } else if (t == "file") {
                if (include(p, false)) {
                    // -1 marks an unknown size, which the downloader does not compare. It must
                    // differ from 0, for which the downloader creates an empty file without asking
                    // the hub.
                    int64_t size = -1;
                    auto s = entry.find("size");
                    if (s != entry.end() && (s->is_number_integer())) size = s->get<int64_t>();
                    files.push_back(RemoteFile{p, size});
                }
            }
        }
        // Without a further link this becomes empty and ends the loop.
        next = HFClient::nextPageURL(response);
    }
    return files;
}

}  // namespace brookvoice
