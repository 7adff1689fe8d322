/*
 * Filters dropped URLs down to local files for import. enter() and drop() use the same filter, so
 * the border is shown only for a drag that holds something to import.
 */
#include "scribwell/Import/MediaDrop.h"

namespace scribwell {
namespace fs = std::filesystem;

std::vector<fs::path> MediaDrop::files(const QList<QUrl>& urls) {
    std::vector<fs::path> result;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString local = url.toLocalFile();
        if (local.isEmpty() || local.endsWith(QLatin1Char('/'))) continue;
        fs::path path = local.toStdString();
        std::error_code ec;
        // With an error code this does not throw; a path that can't be examined counts as no
        // directory and stays listed.
        if (fs::is_directory(path, ec)) continue;
        result.push_back(std::move(path));
    }
    return result;
}

bool MediaDrop::enter(const QList<QUrl>& urls) {
    const bool any = !files(urls).empty();
    borderWidth = any ? 2 : 0;
    return any;
}

bool MediaDrop::drop(const QList<QUrl>& urls) {
    borderWidth = 0;
    auto list = files(urls);
    if (list.empty()) return false;
    if (onFiles) onFiles(list);
    return true;
}

}  // namespace scribwell
