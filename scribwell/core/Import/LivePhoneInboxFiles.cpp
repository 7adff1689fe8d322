/*
 * Lists the recordings in an inbox folder and moves files between folders without replacing
 * anything. prepare() comes first, since list() throws when the folder is missing. list() filters
 * by name, then by file type, and only then asks for size, time and writers. move() and freeName()
 * draw their names from candidate(), so both try the same sequence.
 */
#include "scribwell/core/Import/LivePhoneInboxFiles.h"

#include <QMimeDatabase>
#include <QString>
#include <algorithm>
#include <cctype>

#include "platform/fs/FileStatus.h"
#include "platform/fs/OpenForWriting.h"
#include "platform/fs/Rename.h"
#include "platform/fs/Volume.h"
#include "platform/text/MadeName.h"
#include "scribwell/core/Import/PhoneInbox.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

constexpr size_t nameLimit = 255;

// Compares whole components, so "/a/Sync2/in" is not inside "/a/Sync", while a folder is inside
// itself. Only the text of the paths counts; links are not resolved.
bool isInside(const fs::path& path, const fs::path& folder) {
    auto p = path.lexically_normal();
    auto f = folder.lexically_normal();
    auto [folderEnd, pathAt] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    // A trailing separator leaves an empty last component.
    return folderEnd == f.end() || (std::next(folderEnd) == f.end() && folderEnd->empty());
}

}  // namespace

bool LivePhoneInboxFiles::isMediaName(const fs::path& name) {
    std::string extension = name.extension().string();
    // Either no extension at all or a lone dot.
    if (extension.size() < 2) return false;
    std::string lower = extension.substr(1);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "qta") return true;
    static const QMimeDatabase database;
    // Matches by name only, so the file need not exist and its content is not read.
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(name.filename().string()), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return false;
    const QString mime = type.name();
    return mime.startsWith(QLatin1String("audio/")) || mime.startsWith(QLatin1String("video/"));
}

void LivePhoneInboxFiles::prepare(const fs::path& folder) {
    const fs::path sync = PhoneInbox::syncFolder();
    std::error_code ec;
    // Checked before the folders are made, because create_directories would otherwise make the
    // missing sync folder itself. A link standing there counts as present, even if it leads
    // nowhere.
    if (isInside(folder, sync) && !fs::exists(fs::symlink_status(sync, ec))) throw SyncFolderOff();
    fs::create_directories(folder);
}

std::vector<PhoneInboxEntry> LivePhoneInboxFiles::list(const fs::path& folder) {
    std::vector<PhoneInboxEntry> entries;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name[0] == '.' || !isMediaName(path)) continue;
        std::error_code ec;
        // A link is not followed: only plain files of the folder count.
        if (!fs::is_regular_file(it->symlink_status(ec)) || ec) continue;
        // Looked at again because the entry may have gone or been replaced since the check above.
        const platform::FileStatus status = platform::entryStatusOf(path);
        if (!status.isRegularFile()) continue;
        entries.push_back(
            {path, PhoneInboxEntry::Status::delivered, static_cast<int64_t>(status.size),
             std::chrono::duration_cast<std::chrono::nanoseconds>(status.modified.time_since_epoch()).count(),
             platform::heldOpenForWriting(path) == true});
    }
    return entries;
}

void LivePhoneInboxFiles::startDownload(const fs::path&) {}

fs::path LivePhoneInboxFiles::candidate(const fs::path& file, const fs::path& folder, long n) {
    const std::string extension = file.has_extension() ? file.extension().string() : std::string();
    const std::string base = file.stem().string();
    const std::string suffix = n == 1 ? std::string() : " " + std::to_string(n);
    // What is left for the stem once the extension and number are kept whole. With ".m4a" and n =
    // 2 that is 255 - 4 - 2 = 249 bytes. The comparison comes first because the unsigned
    // subtraction would wrap round for an overlong extension.
    const size_t room = nameLimit > extension.size() + suffix.size() ? nameLimit - extension.size() - suffix.size() : 0;
    std::string cut = base.size() > room ? platform::MadeName::cut(base, room) : base;
    return folder / (cut + suffix + extension);
}

fs::path LivePhoneInboxFiles::freeName(const fs::path& file, const fs::path& folder) {
    for (long n = 1;; ++n) {
        fs::path next = candidate(file, folder, n);
        std::error_code ec;
        // A dangling link also takes up its name. The answer holds only for the moment of the
        // look, as nothing reserves the name.
        if (!fs::exists(fs::symlink_status(next, ec))) return next;
    }
}

void LivePhoneInboxFiles::move(const fs::path& file, const fs::path& folder) {
    fs::create_directories(folder);
    // A name is taken only if it is still free at the moment of the rename.
    for (long n = 1; n < 1000000; ++n)
        if (platform::renameWithoutReplacing(file, candidate(file, folder, n))) return;
    throw std::runtime_error("no free name for " + file.filename().string());
}

std::optional<int64_t> LivePhoneInboxFiles::freeBytes(const fs::path& folder) { return platform::freeBytesOnVolume(folder); }

}  // namespace scribwell
