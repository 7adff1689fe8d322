#pragma once
// What a drop target for media files accepts: the local files of a drag,
// and whether its border shows while the drag hovers.
#include <filesystem>
#include <functional>
#include <vector>

#include <QList>
#include <QUrl>

namespace scribwell {

class MediaDrop {
public:
    std::function<void(const std::vector<std::filesystem::path>&)> onFiles;
    // Border width while a drag with files hovers (0 otherwise).
    double borderWidth = 0;

    // The local file URLs of a drag, without its folders (a path that ends
    // in "/" or names a folder on the disk). Any file, media or not, is
    // offered to the import, which reports what it can't use.
    static std::vector<std::filesystem::path> files(const QList<QUrl>& urls);

    // True when the drag holds a file and is accepted (as a copy); a drag
    // of folders alone, or of no local files, is refused and shows no
    // border.
    bool enter(const QList<QUrl>& urls);
    void leave() { borderWidth = 0; }
    // True when the drop brought at least one file, which went to `onFiles`.
    bool drop(const QList<QUrl>& urls);
};

}  // namespace scribwell
