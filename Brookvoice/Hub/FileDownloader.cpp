/*
 * Brings a remote file to disk through a partial file that takes its final name only after
 * validation, or reads a small body into memory. The disk path settles what needs no request, then
 * enters a retry loop in which each attempt looks at the state on disk and chooses between
 * resuming, accepting a full partial and starting over. The partial's size is the resume offset,
 * and the sidecar's validator ties those bytes to one version of the remote file, so an offset
 * without a validator counts for nothing. Failures leave an attempt as exceptions, which the retry
 * policy receives.
 */
#include "Brookvoice/Hub/FileDownloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "Brookvoice/Hub/DomainError.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/ModelCache.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "Brookvoice/Hub/StreamingDownloadDelegate.h"
#include "platform/fs/AtomicFile.h"

namespace fs = std::filesystem;

namespace brookvoice {
namespace {

// The unsigned char parameter matters: a byte above 127 could otherwise reach tolower as a
// negative value, which is undefined.
std::string loweredHeader(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Text made of whitespace alone comes back empty, which download treats as having no validator. A
// stored value with a trailing newline is cut back to the bare value before it goes into a header.
std::string trimmedValidator(const std::string& s) {
    const char* space = " \t\r\n\v\f";
    auto first = s.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The sidecar as text; nothing when it can't be read.
std::optional<std::string> readSidecar(const fs::path& sidecar) {
    std::ifstream in(sidecar, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty sidecar gives an empty string, not nullopt. The caller tells the two apart, though
    // both lead to a fresh start.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// The error_code overload keeps a failed removal from throwing, so this can run inside a catch
// block without replacing the exception being handled there.
void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

[[noreturn]] void throwRateLimited(int status, const std::string& message, const platform::HttpResponse& response) {
    auto error = DownloadError::rateLimited(status, message);
    // When the server names a wait, the error travels inside a hint that carries the delay in
    // seconds to the retry loop. Otherwise it is thrown bare.
    if (auto delay = HFClient::retryAfter(response))
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *delay);
    throw error;
}

}  // namespace

const AppLogger& FileDownloader::logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

// The suffix is added to the whole name, so "model.bin" becomes "model.bin.partial". The partial
// lies in the destination's own folder, which lets ensure finish with a plain rename.
fs::path FileDownloader::partialFileFor(const fs::path& destination) {
    return fs::path(destination.string() + ".partial");
}

fs::path FileDownloader::sidecarFor(const fs::path& partialFile) { return fs::path(partialFile.string() + ".etag"); }

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. "%" is not in
// the allowed set: the path must arrive unencoded, or "%20" would turn into "%2520".
std::string FileDownloader::encodeURLPath(const std::string& path) {
    static constexpr std::string_view allowed = "!$&'()*+,-./:=@_~";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits give the first digit and the low four the second: a space, 0x20,
            // becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int64_t FileDownloader::fileSize(const fs::path& file) {
    std::error_code ec;
    // An empty file and a missing one both give 0, and download treats both as nothing to resume.
    auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

void FileDownloader::clearPartialDownload(const fs::path& partialFile) {
    removeQuietly(partialFile);
    removeQuietly(sidecarFor(partialFile));
}

std::optional<std::string> FileDownloader::resumeValidator(const platform::HttpResponse& response) {
    // Weak tags, marked "W/", are passed over because If-Range needs a strong validator: bytes of
    // two merely equivalent versions must not be joined. The search then falls through to the
    // modification date.
    if (auto etag = response.header("etag"); etag && etag->rfind("W/", 0) != 0) return etag;
    if (auto modified = response.header("last-modified")) return modified;
    return std::nullopt;
}

void FileDownloader::validateDownloadedArtifact(const fs::path& file, const platform::HttpResponse* response,
                                                const std::string& path, int64_t expectedSize) {
    if (response) {
        if (auto type = response->header("content-type")) {
            // Lowercasing and searching within the value lets "Text/HTML; charset=utf-8" match as
            // well.
            std::string value = loweredHeader(*type);
            if (value.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + value);
        }
    }
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    // The error code is tested along with the size because a failed file_size returns the largest
    // possible value, not 0.
    if (ec || size == 0) throw DownloadError::invalidArtifact(path, "empty file");

    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // 512 bytes is as much as looksLikeHTML examines, so reading more would change nothing.
        char head[512];
        ssize_t n = ::read(fd, head, sizeof head);
        ::close(fd);
        if (n > 0 && HFClient::looksLikeHTML(std::string_view(head, static_cast<size_t>(n))))
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
    // An expected size below 1 means the size is unknown, as with the -1 the tree lister stores,
    // and skips the comparison.
    if (expectedSize >= 1 && static_cast<int64_t>(size) != expectedSize)
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
}

FileDownloader::Outcome FileDownloader::ensure(const RemoteFile& file, const std::string& repo,
                                               const fs::path& destination, bool recoveringBlockedPaths,
                                               const fs::path& modelsRoot,
                                               const std::optional<SessionConfiguration>& configuration,
                                               BytesCallback onBytes, std::stop_token stop) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link at the destination counts as
    // present whatever it points to.
    if (fs::exists(fs::symlink_status(destination, ec))) return Outcome::alreadyPresent;

    const fs::path parent = destination.parent_path();
    if (!parent.empty()) {
        if (recoveringBlockedPaths)
            ModelCache::createDirectoryRobustly(parent, modelsRoot);
        else
            fs::create_directories(parent);
    }

    // A file listed with 0 bytes is created here because validation refuses empty files, so a
    // download of it could not succeed. An unknown size of -1 goes on to the download.
    if (file.size == 0) {
        platform::writeFileAtomically(destination, "", {.createParents = std::nullopt});
        return Outcome::createdEmpty;
    }

    platform::HttpRequest request;
    request.url = ModelRegistry::resolveModel(repo, encodeURLPath(file.path));

    const fs::path partial = partialFileFor(destination);
    // Makes up to four attempts with a minimum backoff of 1.0. It returns only once the partial
    // has passed validation; on an exception the rename below is not reached and the destination
    // stays untouched.
    download(request, file.path, file.size, partial, std::move(onBytes), 4, 1.0, configuration, stop);

    // Something may have appeared at the destination during the transfer. A failed removal is
    // ignored here, since the throwing rename then reports whatever still blocks it.
    if (fs::exists(fs::symlink_status(destination, ec))) removeQuietly(destination);
    fs::rename(partial, destination);
    return Outcome::downloaded;
}

fs::path FileDownloader::download(const platform::HttpRequest& baseRequest, const std::string& path,
                                  int64_t expectedSize, const fs::path& partialFile, BytesCallback onProgress,
                                  int maxAttempts, double minBackoff,
                                  const std::optional<SessionConfiguration>& configuration, std::stop_token stop) {
    const fs::path sidecar = sidecarFor(partialFile);
    // The lambda reads the offset and validator from disk anew in each attempt, so bytes kept from
    // a broken transfer are picked up by the next one.
    return RetryPolicy::withRetry(
        path, maxAttempts, minBackoff, logger(),
        [&](int attempt) -> fs::path {
            // Checked in each attempt, so offline mode switched on during a backoff stops the next
            // request.
            if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");

            int64_t offset = fileSize(partialFile);
            platform::HttpRequest request = baseRequest;
            auto validator = readSidecar(sidecar);
            if (!validator) {
                // Without a validator there is no way to tell whether these bytes still match the
                // remote file, so they are dropped.
                if (offset >= 1) clearPartialDownload(partialFile);
                offset = 0;
            } else {
                std::string value = trimmedValidator(*validator);
                if (offset < 1) {
                    offset = 0;
                } else if (value.empty()) {
                    clearPartialDownload(partialFile);
                    offset = 0;
                } else if (expectedSize >= 1 && offset >= expectedSize) {
                    // All expected bytes are already there. Asking for "bytes=1000-" of a
                    // 1000-byte file would ask for nothing and earn a 416, so the partial is
                    // checked on disk and returned without a request.
                    try {
                        validateDownloadedArtifact(partialFile, nullptr, path, expectedSize);
                        removeQuietly(sidecar);
                        return partialFile;
                    } catch (const DownloadError&) {
                        // A full-sized partial that fails the check, for instance one that is too
                        // long, is dropped, and this same attempt goes on to download from byte 0.
                        clearPartialDownload(partialFile);
                        offset = 0;
                    }
                } else {
                    // Offsets count from zero, so a partial of 300 bytes holds bytes 0 to 299 and
                    // asks for "bytes=300-".
                    request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
                    // If-Range makes the range conditional: the server answers 206 with the rest
                    // while the validator still matches, and 200 with the whole file once it has
                    // changed.
                    request.headers.emplace_back("If-Range", value);
                    logger().info("Resuming " + path + " from byte " + std::to_string(offset) + " (attempt " +
                                  std::to_string(attempt) + ")");
                }
            }

            auto onResponse = [&sidecar](const platform::HttpResponse& response) {
                // Only a full answer brings a new validator. A 206 continues the version the
                // sidecar already describes, and an error answer describes no file at all.
                if (response.status < 200 || response.status > 299 || response.status == 206) return;
                if (auto validator = resumeValidator(response)) {
                    try {
                        platform::writeFileAtomically(sidecar, *validator, {.createParents = std::nullopt});
                    } catch (const std::exception&) {
                        // Without a sidecar the next attempt just starts over.
                    }
                } else {
                    // The old validator must go when a full answer brings none, or it would vouch
                    // for the new bytes at the next resume.
                    removeQuietly(sidecar);
                }
            };

            platform::HttpResponse response =
                streamDownload(request, partialFile, offset, configuration, onProgress, onResponse, stop);

            const int status = response.status;
            // These two statuses are taken before the general check so that a Retry-After header
            // can reach the retry loop.
            if (status == 429 || status == 503)
                throwRateLimited(status, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")",
                                 response);
            if (status == 416) {
                // The offset no longer fits the remote file. Clearing both files makes a following
                // attempt start from byte 0 instead of repeating the rejected range.
                clearPartialDownload(partialFile);
                throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
            }
            if (status < 200 || status > 299)
                throw DownloadError::downloadFailed(path, std::make_exception_ptr(DomainError::http(status)));
            try {
                validateDownloadedArtifact(partialFile, &response, path, expectedSize);
            } catch (...) {
                // Rejected bytes must not be resumed, so both files go before the same exception
                // continues to the retry loop.
                clearPartialDownload(partialFile);
                throw;
            }
            // Only the sidecar is removed: the partial is now the finished result, and the caller
            // moves it into place.
            removeQuietly(sidecar);
            return partialFile;
        },
        stop);
}

platform::HttpResponse FileDownloader::streamDownload(const platform::HttpRequest& baseRequest,
                                                      const fs::path& destination, int64_t resumeOffset,
                                                      const std::optional<SessionConfiguration>& configuration,
                                                      BytesCallback onProgress, ResponseCallback onResponse,
                                                      std::stop_token stop) {
    // prepare may add a bearer token, so it works on a copy and the caller's request stays as it
    // was.
    platform::HttpRequest request = baseRequest;
    HFClient::prepare(request, configuration ? *configuration : HFClient::session());
    StreamingDownloadDelegate delegate(destination, resumeOffset, std::move(onProgress), std::move(onResponse));
    return delegate.run(request, stop);
}

// Applies the content checks of validateDownloadedArtifact to the body in memory, but has no
// expected size to compare. Nothing is kept between attempts, so each one fetches the whole body
// again.
std::string FileDownloader::fetchData(const std::string& url, const std::string& description, int maxAttempts,
                                      double minBackoff, const std::optional<SessionConfiguration>& configuration,
                                      std::stop_token stop) {
    return RetryPolicy::withRetry(
        description, maxAttempts, minBackoff, logger(),
        [&](int) -> std::string {
            if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
            platform::HttpRequest request;
            request.url = url;
            HFClient::prepare(request, configuration ? *configuration : HFClient::session());
            platform::HttpResponse response = HFClient::send(request, stop);
            const int status = response.status;
            if (status == 429 || status == 503)
                throwRateLimited(status,
                                 "Rate limited while fetching " + description + " (HTTP " + std::to_string(status) + ")",
                                 response);
            if (status < 200 || status > 299)
                throw DownloadError::downloadFailed(description, std::make_exception_ptr(DomainError::http(status)));
            if (auto type = response.header("content-type")) {
                std::string value = loweredHeader(*type);
                if (value.find("text/html") != std::string::npos)
                    throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + value);
            }
            if (response.body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
            if (HFClient::looksLikeHTML(response.body))
                throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
            // The explicit move is needed because a member of a local object is not moved
            // implicitly on return; without it the body would be copied.
            return std::move(response.body);
        },
        stop);
}

}  // namespace brookvoice
