/*
 * Serves an in-memory file tree over HTTP through three GET routes: folder listings, file bodies,
 * and a catch-all that answers 404. Each handler records the request first, then offers it to
 * `intercept`, and only falls back to the built-in answer when that returns false, so intercepted
 * requests are recorded too. Handlers run on the server's side while the test adds files and reads
 * the record, which is why repos_ and requests_ are touched only under mutex_. `intercept` and
 * pageSize are read without that lock, so set them while no request is in flight.
 */
#include "tests/Brookvoice/Hub/FakeHub.h"

#include <nlohmann/json.hpp>

#include <set>

namespace hubtest {

// Header names compare without regard to case, as HTTP requires, and the first match wins. An
// absent header and an empty one both give "", so use hasHeader to tell them apart.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
}

FakeHub::FakeHub() {
    auto& s = server_.server();
    // The handlers outlive this constructor, so each takes its own copy of this lambda.
    auto record = [this](const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        requests_.push_back(RecordedRequest{req.path, req.headers});
    };
    s.Get(R"(/api/models/.*)", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        if (intercept && intercept(req, res)) return;
        handleListing(req, res);
    });
    s.Get(R"(/.+/resolve/main/.+)", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // Ranges are answered here, not by the server library.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (intercept && intercept(req, res)) return;
        handleResolve(req, res);
    });
    // httplib takes the first route that matches in order of registration, so this pattern must
    // stay last or it would swallow the other two.
    s.Get(R"(/.*)", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // Cleared here as well, so a body that `intercept` supplies for some other path is not cut
        // by the library.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (intercept && intercept(req, res)) return;
        res.status = 404;
    });
    // Started last, so no request can meet a half-filled route table.
    server_.start();
}

void FakeHub::addFile(const std::string& repo, const std::string& path, HubFile file) {
    std::lock_guard lock(mutex_);
    repos_[repo][path] = std::move(file);
}

std::vector<RecordedRequest> FakeHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeHub::requestsTo(const std::string& pathPart) const {
    std::vector<RecordedRequest> out;
    // Walks the snapshot that requests() returns, so the lock is not held during the search. The
    // match is a substring, not a prefix.
    for (auto& r : requests())
        if (r.path.find(pathPart) != std::string::npos) out.push_back(r);
    return out;
}

void FakeHub::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeHub::handleListing(const httplib::Request& req, httplib::Response& res) {
    const std::string prefix = "/api/models/";
    std::string rest = req.path.substr(prefix.size());
    auto tree = rest.find("/tree/main");
    if (tree == std::string::npos) {
        res.status = 404;
        return;
    }
    const std::string repo = rest.substr(0, tree);
    // "/tree/main" is 10 characters long. For "Owner/name/tree/main/a/b" the repository is
    // "Owner/name" and the folder, after its slash is dropped, "a/b".
    std::string folder = rest.substr(tree + 10);
    if (!folder.empty() && folder.front() == '/') folder.erase(0, 1);

    std::lock_guard lock(mutex_);
    auto it = repos_.find(repo);
    if (it == repos_.end()) {
        res.status = 404;
        res.set_content(R"({"error":"Repository not found"})", "application/json");
        return;
    }
    nlohmann::json entries = nlohmann::json::array();
    std::set<std::string> folders;
    // The trailing slash keeps folder "enc" from matching "encoder/x". The root's empty base
    // matches every path.
    const std::string base = folder.empty() ? "" : folder + "/";
    for (const auto& [path, file] : it->second) {
        if (path.rfind(base, 0) != 0) continue;
        std::string inner = path.substr(base.size());
        auto slash = inner.find('/');
        // Listings go one level deep: under "a", the path "a/b/c.bin" yields only the directory
        // "a/b", and the set keeps it from appearing once per file inside.
        if (slash != std::string::npos) {
            std::string dir = base + inner.substr(0, slash);
            if (folders.insert(dir).second) entries.push_back({{"type", "directory"}, {"path", dir}, {"oid", "x"}});
            continue;
        }
        nlohmann::json entry{{"type", "file"}, {"path", path}};
        if (file.listedSize == -2)
            entry["size"] = file.content.size();
        else if (file.listedSize >= 0)
            entry["size"] = file.listedSize;
        entries.push_back(entry);
    }
    // Folders exist only as parts of file paths, so one with nothing beneath it is unknown.
    if (folder.size() && entries.empty() && !folders.size()) {
        res.status = 404;
        res.set_content(R"({"error":"not found"})", "application/json");
        return;
    }
    size_t start = 0;
    if (req.has_param("cursor")) start = std::stoul(req.get_param_value("cursor"));
    nlohmann::json page = entries;
    if (pageSize > 0) {
        page = nlohmann::json::array();
        for (size_t i = start; i < entries.size() && i < start + pageSize; ++i) page.push_back(entries[i]);
        // A cursor is the index of the next page's first entry. With 5 entries and a page size of
        // 2, the links carry 2, then 4, and the third page has none because 4 + 2 is past the end.
        if (start + pageSize < entries.size())
            res.set_header("Link", "<" + baseUrl() + req.path + "?cursor=" + std::to_string(start + pageSize) +
                                       ">; rel=\"next\"");
    }
    res.set_content(page.dump(), "application/json");
}

void FakeHub::handleResolve(const httplib::Request& req, httplib::Response& res) {
    auto marker = req.path.find("/resolve/main/");
    const std::string repo = req.path.substr(1, marker - 1);
    // "/resolve/main/" is 14 characters long; the route pattern guarantees that it was found.
    const std::string path = req.path.substr(marker + 14);
    HubFile file;
    {
        std::lock_guard lock(mutex_);
        auto r = repos_.find(repo);
        if (r == repos_.end() || !r->second.count(path)) {
            res.status = 404;
            res.set_content("Entry not found", "text/plain");
            return;
        }
        // Copied so that the response is built without holding the lock.
        file = r->second.at(path);
    }
    if (!file.etag.empty()) res.set_header("ETag", file.etag);
    const std::string range = req.get_header_value("Range");
    // A stale If-Range makes the hub ignore the range and send the whole file with status 200.
    const bool ifRangeMatches = !req.has_header("If-Range") || req.get_header_value("If-Range") == file.etag;
    if (!range.empty() && ifRangeMatches && range.rfind("bytes=", 0) == 0) {
        // stoul stops at the dash, so "bytes=1000-" gives 1000; an end position would be ignored.
        size_t from = std::stoul(range.substr(6));
        if (from >= file.content.size()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(file.content.size()));
            return;
        }
        res.status = 206;
        // The last position is inclusive: 5000 bytes from 1000 on give "bytes 1000-4999/5000".
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(file.content.size() - 1) +
                                            "/" + std::to_string(file.content.size()));
        res.set_content(file.content.substr(from), "application/octet-stream");
        return;
    }
    res.status = 200;
    res.set_content(file.content, "application/octet-stream");
}

}  // namespace hubtest
