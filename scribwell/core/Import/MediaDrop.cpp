#include "scribwell/core/Import/MediaDrop.h"

namespace scribwell {
namespace fs = std::filesystem;

std::vector<fs::path> MediaDrop::files(const QList<QUrl>& urls) {
    std::vector<fs::path> result;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        QString local = url.toLocalFile();
        while (local.size() > 1 && local.endsWith(QLatin1Char('/'))) local.chop(1);
        if (local.isEmpty()) continue;
        result.push_back(local.toStdString());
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
