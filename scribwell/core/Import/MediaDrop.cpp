#include "scribwell/core/Import/MediaDrop.h"

namespace scribwell {
namespace fs = std::filesystem;

std::vector<fs::path> MediaDrop::files(const QList<QUrl>& urls) {
    std::vector<fs::path> result;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString local = url.toLocalFile();
        if (local.isEmpty() || local.endsWith(QLatin1Char('/'))) continue;
        // A file manager hands a folder over without the closing "/": the
        // disk says what it is (a link to a folder counts as a folder).
        const fs::path path = local.toStdString();
        std::error_code error;
        if (fs::is_directory(path, error)) continue;
        result.push_back(path);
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
