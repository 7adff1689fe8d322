#pragma once
// A model hub kept in a folder of this computer, named by a "file:" base URL
// ("file:///srv/models"). The folder holds each repository's files where the
// hub's file URLs point: "<folder>/<owner>/<name>/resolve/main/<path>". Hub
// requests under that base URL are answered from the folder the way the hub
// answers them: a file's bytes, "404" for a missing one, and for the listing
// API ("<base>/api/models/<owner>/<name>/tree/main/<folder>") the entries of
// that folder of the repository. No URL can name a place outside the folder;
// files the user linked into it are read through their links.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/net/HttpClient.h"

namespace brookvoice {

class LocalMirror {
public:
    // The absolute path a "file://" URL names on this computer (host empty
    // or "localhost"), percent-decoded; nothing for any other URL.
    static std::optional<std::filesystem::path> localPath(const std::string& url);

    // Whether the URL is a "file:" URL, which only a mirror may answer.
    static bool isFileURL(const std::string& url);

    // Answers a GET of a URL under the registry's base URL from the mirror
    // folder. Throws platform::NetError (unsupportedURL) for a file URL that
    // is not under a file base URL, cancelled when `stop` is requested or a
    // handler stops the transfer, and platform::FileError when a file cannot
    // be read.
    static platform::HttpResponse send(const platform::HttpRequest& request, std::stop_token stop = {});
    static platform::HttpResponse stream(const platform::HttpRequest& request,
                                         const platform::HttpStreamHandlers& handlers, std::stop_token stop = {});
};

}  // namespace brookvoice
