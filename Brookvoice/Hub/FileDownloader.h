#pragma once
// Brings one file of a model repository onto the disk (resumably, through a
// partial file and its validator sidecar, with retries), or a small file
// into memory. Nothing that is not a model file is ever cached: error pages,
// HTML, empty or truncated bodies are refused.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/RemoteFile.h"
#include "Brookvoice/Hub/SessionConfiguration.h"
#include "platform/net/HttpClient.h"

namespace brookvoice {

class FileDownloader {
public:
    enum class Outcome { alreadyPresent, createdEmpty, downloaded };

    // (bytes on disk, expected total or -1); called on the transfer thread.
    using BytesCallback = std::function<void(int64_t received, int64_t expected)>;
    using ResponseCallback = std::function<void(const platform::HttpResponse& response)>;

    static const AppLogger& logger();

    // Makes sure `file` of `repo` exists at `destination`. With
    // `recoveringBlockedPaths`, plain files blocking the destination's folder
    // below `modelsRoot` are replaced by folders. `configuration` defaults to
    // the hub client's shared settings.
    static Outcome ensure(const RemoteFile& file, const std::string& repo, const std::filesystem::path& destination,
                          bool recoveringBlockedPaths, const std::filesystem::path& modelsRoot,
                          const std::optional<SessionConfiguration>& configuration = std::nullopt,
                          BytesCallback onBytes = {}, std::stop_token stop = {});

    // One download with retries into `partialFile`; returns it complete and validated.
    static std::filesystem::path download(const platform::HttpRequest& request, const std::string& path,
                                          int64_t expectedSize, const std::filesystem::path& partialFile,
                                          BytesCallback onProgress, int maxAttempts, double minBackoff,
                                          const std::optional<SessionConfiguration>& configuration,
                                          std::stop_token stop = {});

    // One streamed transfer into `destination`.
    static platform::HttpResponse streamDownload(const platform::HttpRequest& request,
                                                 const std::filesystem::path& destination, int64_t resumeOffset,
                                                 const std::optional<SessionConfiguration>& configuration,
                                                 BytesCallback onProgress, ResponseCallback onResponse,
                                                 std::stop_token stop = {});

    // A small file in memory, with the same retry loop.
    static std::string fetchData(const std::string& url, const std::string& description, int maxAttempts,
                                 double minBackoff, const std::optional<SessionConfiguration>& configuration,
                                 std::stop_token stop = {});

    // Throws DownloadError::invalidArtifact with the first failing reason.
    // `response` is null when a complete partial file is checked before any request.
    static void validateDownloadedArtifact(const std::filesystem::path& file, const platform::HttpResponse* response,
                                           const std::string& path, int64_t expectedSize);
    // 0 when the file is missing or unreadable.
    static int64_t fileSize(const std::filesystem::path& file);
    // Deletes the partial file and its ".etag" sidecar, ignoring failures.
    static void clearPartialDownload(const std::filesystem::path& partialFile);
    // A strong "ETag", else "Last-Modified", else nothing.
    static std::optional<std::string> resumeValidator(const platform::HttpResponse& response);

    // "<file>.partial" and "<file>.partial.etag".
    static std::filesystem::path partialFileFor(const std::filesystem::path& destination);
    static std::filesystem::path sidecarFor(const std::filesystem::path& partialFile);

    // Percent-encodes what a URL path may not carry; "/" stays.
    static std::string encodeURLPath(const std::string& path);
};

}  // namespace brookvoice
