#pragma once
// Handing files, folders and addresses to the desktop: the default
// application of a file or address, and the file manager through the
// freedesktop FileManager1 D-Bus interface (showing a folder's contents, or
// a file selected in its folder), falling back to opening the folder.
//
// An address goes to the desktop's opening command ("xdg-open", found on
// PATH), which is watched for a few seconds: when it gives up (no
// application for it, no file manager), the caller is told, so that the
// window can say so instead of nothing happening. Without that command the
// toolkit's own opener is tried. Whatever is started for them starts with
// the user's own file-creation mask (platform/process/UsersFileMask.h).
// Called on the window thread, as the toolkit's opener must be.
#include <QUrl>
#include <filesystem>
#include <functional>

namespace platform {

class DesktopOpener {
public:
    // Why nothing opened what was handed over.
    struct Failure {
        enum class Kind {
            noOpener,      // nothing on this computer opens addresses (no "xdg-open")
            openerFailed,  // the opening command ended in failure (no application for it)
        };
        Kind kind = Kind::noOpener;
        int status = 0;  // openerFailed: its exit status
    };
    // Told at most once, on the window thread, when nothing opened it; never
    // when it went well. The opening command is watched for
    // `watchSeconds`: one still running then (an application it started in
    // its place) counts as having opened it.
    using Failed = std::function<void(const Failure&)>;
    static constexpr double watchSeconds = 10;

    // Opens a file or folder with its default application; false when
    // nothing could be started for it (`failed` is told then too).
    static bool openPath(const std::filesystem::path& path, Failed failed = {});
    static bool openUrl(const QUrl& url, Failed failed = {});
    // The file manager shows the folder's contents.
    static bool showFolder(const std::filesystem::path& folder, Failed failed = {});
    // The file manager shows the item selected in its folder.
    static bool revealItem(const std::filesystem::path& item, Failed failed = {});

    // What hands an address to the desktop (tests replace it).
    static std::function<bool(const QUrl&, Failed)>& urlOpener();
};

}  // namespace platform
