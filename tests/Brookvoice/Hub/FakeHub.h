#pragma once
// A model hub on 127.0.0.1 for the download tests: the tree listing API
// (with optional pagination by Link headers) and resolve URLs with ETags and
// byte ranges, every request recorded. `intercept` may answer a request
// first (to play rate limits, error pages and the like).
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace hubtest {

struct RecordedRequest {
    std::string path;
    httplib::Headers headers;
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct HubFile {
    std::string content;
    std::string etag = "\"v1\"";
    // Size given in the listing; -2 means the content's size, -1 omits it.
    long long listedSize = -2;
};

class FakeHub {
public:
    FakeHub();

    // Adds a file to a repository ("Owner/name") at a path.
    void addFile(const std::string& repo, const std::string& path, HubFile file);
    void addFile(const std::string& repo, const std::string& path, const std::string& content) {
        addFile(repo, path, HubFile{content});
    }
    // Entries per listing page; 0 = one page.
    int pageSize = 0;
    // Returns true when it answered the request itself.
    std::function<bool(const httplib::Request&, httplib::Response&)> intercept;

    std::string baseUrl() const { return server_.baseUrl(); }
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& pathPart) const;
    void clearRequests();

private:
    void handleListing(const httplib::Request& req, httplib::Response& res);
    void handleResolve(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, HubFile>> repos_;
    std::vector<RecordedRequest> requests_;
    testsupport::LoopbackServer server_;
};

}  // namespace hubtest
