#pragma once
// The phone inbox on the real file system. A local folder has no download
// states: every listed file is delivered, and a download request does nothing.
#include <stdexcept>

#include "scribwell/core/Import/PhoneInboxFiles.h"

namespace scribwell {

class LivePhoneInboxFiles final : public PhoneInboxFiles {
public:
    // The folder lies inside the sync folder, and the sync folder isn't there
    // (the sync app is not set up on this computer).
    class SyncFolderOff : public std::runtime_error {
    public:
        SyncFolderOff() : std::runtime_error("the sync folder is not on this computer") {}
    };

    // Filesystem errors carry the errno of the failure (std::filesystem_error).
    void prepare(const std::filesystem::path& folder) override;
    std::vector<PhoneInboxEntry> list(const std::filesystem::path& folder) override;
    void startDownload(const std::filesystem::path& file) override;
    void move(const std::filesystem::path& file, const std::filesystem::path& folder) override;
    std::optional<int64_t> freeBytes(const std::filesystem::path& folder) override;

    // The first name in `folder` under which nothing exists: the file's own
    // name, then "<name> 2.<ext>", "<name> 3.<ext>"…
    static std::filesystem::path freeName(const std::filesystem::path& file, const std::filesystem::path& folder);
    // The n-th of those candidates (n from 1), cut to the file system's name
    // length without cutting a character apart.
    static std::filesystem::path candidate(const std::filesystem::path& file, const std::filesystem::path& folder, long n);
    // Whether a name's extension is that of an audio or video file (or "qta").
    static bool isMediaName(const std::filesystem::path& name);
};

}  // namespace scribwell
