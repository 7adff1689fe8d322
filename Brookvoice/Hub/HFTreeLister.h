#pragma once
// Lists the files of a model repository (or of one folder in it) through the
// hub's tree API, following pagination and descending into folders.
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "Brookvoice/Hub/RemoteFile.h"
#include "Brookvoice/Hub/SessionConfiguration.h"
#include "platform/net/HttpClient.h"

namespace brookvoice {

class HFTreeLister {
public:
    // One GET, whatever the status: the response with its body.
    using Fetcher = std::function<platform::HttpResponse(const std::string& url)>;
    // (path, isDirectory) -> whether a file is taken or a folder entered.
    using IncludeFilter = std::function<bool(const std::string& path, bool isDirectory)>;

    // The standard fetcher over the given request settings.
    static Fetcher fetch(const SessionConfiguration& configuration, std::stop_token stop = {});

    // All files under `startingAt` ("" for the root) that the filter keeps,
    // in the hub's order, depth first.
    static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& startingAt,
                                            const IncludeFilter& include, const Fetcher& fetch);
};

}  // namespace brookvoice
