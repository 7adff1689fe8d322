#pragma once
// One large model file fetched on first use and installed only when its exact
// size and SHA-256 digest match what is expected of it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace scribwell {

class VerifiedModelStore {
public:
    struct Manifest {
        std::string id;
        std::string fileName;
        std::string revision;
        std::string downloadURL;
        int64_t expectedBytes = 0;
        // 64 hex digits. Empty: the digest the model hub publishes for the
        // file is learned before the download and recorded beside the model.
        std::string sha256;

        bool operator==(const Manifest&) const = default;
    };

    struct Progress {
        int64_t receivedBytes = 0;
        std::optional<int64_t> totalBytes;
    };
    using ProgressCallback = std::function<void(const Progress&)>;

    class Error : public std::runtime_error {
    public:
        enum class Kind { badHTTPStatus, invalidSize, invalidSHA256, missingDownloadedFile, unknownSHA256 };
        static Error badHTTPStatus(int status);
        static Error invalidSize(int64_t expected, int64_t actual);
        static Error invalidSHA256();
        static Error missingDownloadedFile();
        static Error unknownSHA256();

        Kind kind() const { return kind_; }
        int status() const { return status_; }
        int64_t expected() const { return expected_; }
        int64_t actual() const { return actual_; }
        bool operator==(const Error& o) const {
            return kind_ == o.kind_ && status_ == o.status_ && expected_ == o.expected_ && actual_ == o.actual_;
        }

    private:
        Error(Kind kind, std::string text, int status = 0, int64_t expected = 0, int64_t actual = 0)
            : std::runtime_error(std::move(text)), kind_(kind), status_(status), expected_(expected), actual_(actual) {}
        Kind kind_;
        int status_;
        int64_t expected_;
        int64_t actual_;
    };

    // What a download learned from the server about the file.
    struct DownloadFacts {
        // The digest the server published for the file, when it did.
        std::optional<std::string> publishedSHA256;
    };
    // Fetches `source` into `partial`, appending to what is there.
    using Downloader = std::function<DownloadFacts(const std::string& source, const std::filesystem::path& partial,
                                                   const ProgressCallback& progress, std::stop_token stop)>;

    // Asks the server which SHA-256 it publishes for `source`, without
    // fetching the file; nothing when it publishes none.
    using DigestLookup = std::function<std::optional<std::string>(const std::string& source, std::stop_token stop)>;

    // Without a lookup, the default downloader comes with the HTTP lookup and
    // a supplied downloader with none.
    VerifiedModelStore(std::filesystem::path directory, Manifest manifest, Downloader downloader = {},
                       DigestLookup lookup = {});

    const std::filesystem::path& directory() const { return directory_; }
    const Manifest& manifest() const { return manifest_; }
    std::filesystem::path modelFile() const { return directory_ / manifest_.fileName; }
    std::filesystem::path partialFile() const;
    std::filesystem::path lockFile() const;
    // Where a digest published by the hub is recorded when the manifest has none.
    std::filesystem::path digestFile() const;

    // The installed model's path, fetching it first when needed. Callers for
    // the same file share one download; other processes wait on the lock file.
    std::filesystem::path download(const ProgressCallback& progress = {}, std::stop_token stop = {}) const;

    // Size of the model file, 0 when absent; the partial file doesn't count.
    int64_t bytesOnDisk() const { return size(modelFile()); }

    std::optional<std::filesystem::path> installedModel(std::stop_token stop = {}) const;
    void install(std::stop_token stop = {}) const;
    static int64_t size(const std::filesystem::path& file);
    void verify(const std::filesystem::path& file, std::stop_token stop = {}) const;
    static std::string sha256(const std::filesystem::path& file, std::stop_token stop = {});

    // The default downloader: resumable HTTP GET into the partial file.
    static DownloadFacts httpDownload(const std::string& source, const std::filesystem::path& partial,
                                      const ProgressCallback& progress, std::stop_token stop);
    // The default lookup: a HEAD of `source` that doesn't follow redirects,
    // because the hub answers its resolve address with a redirect that
    // carries the file's digest ("X-Linked-Etag", or an "ETag" that is a
    // SHA-256), while the file host it points at doesn't.
    static std::optional<std::string> httpPublishedSHA256(const std::string& source, std::stop_token stop);

private:
    std::filesystem::path downloadUnderLock(const ProgressCallback& progress, std::stop_token stop) const;
    std::string expectedDigest() const;
    std::optional<std::string> recordedDigest() const;
    // Records the digest the server publishes when neither the manifest nor
    // an earlier download knows one.
    void learnDigest(std::stop_token stop) const;

    std::filesystem::path directory_;
    Manifest manifest_;
    Downloader downloader_;
    DigestLookup lookup_;
};

// An exclusive advisory lock on a file, taken by polling; released on destruction.
class FileLock {
public:
    static FileLock acquire(const std::filesystem::path& path, double pollSeconds, std::stop_token stop = {});
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace scribwell
