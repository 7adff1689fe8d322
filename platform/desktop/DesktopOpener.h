#pragma once
// Handing files, folders and addresses to the desktop: the default
// application of a file or address, and the file manager through the
// freedesktop FileManager1 D-Bus interface (showing a folder's contents, or
// a file selected in its folder), falling back to opening the folder.
// Whatever is started for them starts with the user's own file-creation
// mask (platform/process/UsersFileMask.h). Called on the window thread, as
// the toolkit's opener must be.
#include <QUrl>
#include <filesystem>
#include <functional>

namespace platform {

class DesktopOpener {
public:
    // Opens a file or folder with its default application; false when none took it.
    static bool openPath(const std::filesystem::path& path);
    static bool openUrl(const QUrl& url);
    // The file manager shows the folder's contents.
    static bool showFolder(const std::filesystem::path& folder);
    // The file manager shows the item selected in its folder.
    static bool revealItem(const std::filesystem::path& item);

    // What hands an address to the desktop (tests replace it).
    static std::function<bool(const QUrl&)>& urlOpener();
};

}  // namespace platform
