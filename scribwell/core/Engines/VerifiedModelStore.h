#pragma once
// One large model file fetched on first use and installed only when its exact
// size and SHA-256 digest match what is expected of it, or put in place by
// the user. A file the store did not fetch is used once it passes the
// store's check (for a speech model: it loads); its digest is then recorded
// beside it and checked on every later use. A file that fails is moved
// aside under a name no other file has, never deleted and never put over
// another file set aside; the error says where it went, and a note beside
// the model keeps why, so every view can tell it later.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace scribwell {

class VerifiedModelStore {
public:
    struct Manifest {
        std::string id;
        std::string fileName;
        std::string revision;
        std::string downloadURL;
        // Exact size of the file at `downloadURL`; 0 or less when not known
        // (a mirror's copy, judged by the check and by its digest).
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
        enum class Kind {
            badHTTPStatus,
            invalidSize,
            invalidSHA256,
            missingDownloadedFile,
            unknownSHA256,
            // The model file in place is not a usable model (the check
            // refused it); it was moved to `movedTo`.
            unusableModel,
            // The model file in place is not the one first used, or not the
            // one the configured digest names; it was moved to `movedTo`.
            changedModel,
            // A mirror's copy that the check refused; the copy is deleted.
            unusableDownload,
        };
        static Error badHTTPStatus(int status);
        static Error invalidSize(int64_t expected, int64_t actual);
        static Error invalidSHA256();
        static Error missingDownloadedFile();
        static Error unknownSHA256();
        static Error unusableModel(const std::string& fileName, const std::string& reason,
                                   const std::optional<std::filesystem::path>& movedTo);
        static Error changedModel(const std::string& fileName, const std::optional<std::filesystem::path>& movedTo);
        static Error unusableDownload(const std::string& fileName, const std::string& reason);

        Kind kind() const { return kind_; }
        int status() const { return status_; }
        int64_t expected() const { return expected_; }
        int64_t actual() const { return actual_; }
        // Where a refused model file now is; nothing when it could not be moved.
        const std::optional<std::filesystem::path>& movedTo() const { return movedTo_; }
        bool operator==(const Error& o) const {
            return kind_ == o.kind_ && status_ == o.status_ && expected_ == o.expected_ && actual_ == o.actual_ &&
                   movedTo_ == o.movedTo_;
        }

    private:
        Error(Kind kind, std::string text, int status = 0, int64_t expected = 0, int64_t actual = 0,
              std::optional<std::filesystem::path> movedTo = std::nullopt)
            : std::runtime_error(std::move(text)),
              kind_(kind),
              status_(status),
              expected_(expected),
              actual_(actual),
              movedTo_(std::move(movedTo)) {}
        Kind kind_;
        int status_;
        int64_t expected_;
        int64_t actual_;
        std::optional<std::filesystem::path> movedTo_;
    };

    // Whether a model file the store did not verify against its manifest is
    // a usable model; throws, with the reason as its description, when not,
    // and `CheckUnavailable` when it could not tell.
    class CheckUnavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // A file whose records run past its end and that nobody holds open for
    // writing: incomplete once it has not changed for `settledAfter()`, and
    // until then still arriving, unless it changes first.
    class CutShort : public CheckUnavailable {
    public:
        CutShort(const std::string& what, std::optional<std::chrono::system_clock::time_point> settles)
            : CheckUnavailable(what), settles_(settles) {}
        bool incomplete() const { return !settles_; }
        // Still arriving: when it is taken as incomplete if it stays as it is.
        std::optional<std::chrono::system_clock::time_point> settles() const { return settles_; }

    private:
        std::optional<std::chrono::system_clock::time_point> settles_;
    };
    using ModelCheck = std::function<void(const std::filesystem::path& file, std::stop_token stop)>;

    // What is known of the model file without reading it.
    struct State {
        enum class Kind {
            absent,     // no model file
            ready,      // checked before, and unchanged in size and time since
            unchecked,  // a file that has not been checked yet, or changed since
        };
        Kind kind = Kind::absent;
        int64_t bytes = 0;
        // `ready`: the user put it in place; the store did not fetch it.
        bool supplied = false;
        bool operator==(const State&) const = default;
    };

    // A model file that was refused and moved aside, as the note of
    // refusals beside the model keeps it.
    struct Refusal {
        enum class Reason {
            didNotLoad,  // the check refused it
            changed,     // its digest is not the one checked before (or configured)
        };
        Reason reason = Reason::didNotLoad;
        // Where the file was moved.
        std::filesystem::path file;
        // `didNotLoad`: why the check refused it.
        std::string detail;
        std::string sha256;
        // Its size and time when it was moved (a move keeps both).
        int64_t bytes = 0;
        int64_t modified = 0;  // nanoseconds since the epoch
        int64_t at = 0;        // when it was moved, seconds since the epoch
        // The same file (by its digest) had been refused before: it was
        // moved back and refused again.
        bool again = false;
        bool operator==(const Refusal&) const = default;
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

    // The check a supplied file or a mirror's copy must pass; without one,
    // such a file is taken as it is.
    void setCheck(ModelCheck check) { check_ = std::move(check); }
    const ModelCheck& check() const { return check_; }

    const std::filesystem::path& directory() const { return directory_; }
    const Manifest& manifest() const { return manifest_; }
    std::filesystem::path modelFile() const { return directory_ / manifest_.fileName; }
    std::filesystem::path partialFile() const;
    std::filesystem::path lockFile() const;
    // Where a digest published by the hub is recorded when the manifest has none.
    std::filesystem::path digestFile() const;
    // The record of the model file in place: its digest, size and time when
    // it was checked, and whether it was fetched or supplied.
    std::filesystem::path recordFile() const;
    // Where a refused model file goes when that name is free
    // ("<file>.rejected"); otherwise it goes to the first free one of
    // "<file>.rejected-2", "<file>.rejected-3", ...
    std::filesystem::path rejectedFile() const;
    // The note of the files refused and moved aside.
    std::filesystem::path refusalsFile() const;

    // The refusals the note keeps, newest first.
    std::vector<Refusal> refusals() const;
    // The newest refusal whose file is still where it was moved.
    std::optional<Refusal> setAsideFile() const;
    // The refusal of the file now in place, when it is a file that was set
    // aside and has been moved back (same size and time, and gone from
    // where it was moved).
    std::optional<Refusal> movedBack() const;

    // A model file cut short whose writer is gone and that has not changed
    // for this long is taken as incomplete rather than still arriving (a
    // copy or download going on writes to it far more often).
    static constexpr std::chrono::minutes settledAfterDefault{2};
    std::chrono::milliseconds settledAfter() const { return settledAfter_; }
    void setSettledAfter(std::chrono::milliseconds quiet) { settledAfter_ = quiet; }

    // From the file system and the record alone: no file is read.
    State state() const;

    // A regular file's size and time, as far as telling a change goes.
    struct FileFacts {
        int64_t bytes = 0;
        int64_t modified = 0;  // nanoseconds since the epoch
        bool operator==(const FileFacts&) const = default;
    };
    // Nothing for anything but a regular file, or one that can't be looked at.
    static std::optional<FileFacts> factsOf(const std::filesystem::path& file);

    // The installed model's path, fetching it first when needed. Callers for
    // the same file share one download; other processes wait on the lock file.
    std::filesystem::path download(const ProgressCallback& progress = {}, std::stop_token stop = {}) const;

    // Size of the model file, 0 when absent; the partial file doesn't count.
    int64_t bytesOnDisk() const { return size(modelFile()); }

    // The model file in place once it is verified (its digest read, and a
    // supplied file checked); nothing when there is none. A file that fails
    // is moved to `rejectedFile()` and the failure thrown. A file that a
    // process holds open for writing, or that changes while it is judged,
    // is not judged: `CheckUnavailable`, and it stays.
    std::optional<std::filesystem::path> installedModel(std::stop_token stop = {}) const;
    void install(std::stop_token stop = {}) const;
    static int64_t size(const std::filesystem::path& file);
    // Size and digest against the manifest; returns the digest.
    std::string verify(const std::filesystem::path& file, std::stop_token stop = {}) const;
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
    struct Record {
        std::string sha256;
        int64_t bytes = 0;
        int64_t modified = 0;  // nanoseconds since the epoch
        bool supplied = false;
    };

    std::filesystem::path downloadUnderLock(const ProgressCallback& progress, std::stop_token stop) const;
    // A mirror's copy of unknown size, fetched whole and checked.
    std::filesystem::path downloadCopy(const ProgressCallback& progress, std::stop_token stop) const;
    std::string expectedDigest() const;
    std::optional<std::string> recordedDigest() const;
    std::optional<Record> readRecord() const;
    void writeRecord(const std::string& digest, bool supplied) const;
    // Moves the model file to a free name beside it (see `rejectedFile()`),
    // forgets its record and notes the refusal; where it went, or nothing
    // when it could not be moved.
    std::optional<std::filesystem::path> setAside(Refusal::Reason reason, const std::string& detail,
                                                  const std::string& digest) const;
    void noteRefusal(Refusal refusal) const;
    // A download that names no exact size is a mirror's copy.
    bool sizeKnown() const { return manifest_.expectedBytes > 0; }
    // Records the digest the server publishes when neither the manifest nor
    // an earlier download knows one.
    void learnDigest(std::stop_token stop) const;

    std::filesystem::path directory_;
    Manifest manifest_;
    Downloader downloader_;
    DigestLookup lookup_;
    ModelCheck check_;
    std::chrono::milliseconds settledAfter_ = settledAfterDefault;
};

}  // namespace scribwell
