#include "platform/desktop/DesktopOpener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>

#include "platform/process/UsersFileMask.h"

namespace platform {

namespace {
constexpr const char* fileManagerService = "org.freedesktop.FileManager1";
constexpr const char* objectPath = "/org/freedesktop/FileManager1";

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// Asks the session's file manager; false when there is none or it refuses.
bool fileManager(const char* method, const std::filesystem::path& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(fileManagerService), QLatin1String(objectPath),
                                                       QLatin1String(fileManagerService), QLatin1String(method));
    call << QStringList{fileUrl(path).toString(QUrl::FullyEncoded)} << QString();
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
}  // namespace

std::function<bool(const QUrl&)>& DesktopOpener::urlOpener() {
    // The toolkit starts the desktop's opener, which may start the
    // application itself: both are the user's programs, with the user's
    // mask. The toolkit's opener belongs to the window thread, so it runs
    // here, on the caller's thread, with the user's mask for the call alone.
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
        bool opened = false;
        withUsersFileMaskOnThisThread([&] { opened = QDesktopServices::openUrl(url); });
        return opened;
    };
    return opener;
}

bool DesktopOpener::openUrl(const QUrl& url) { return urlOpener() && urlOpener()(url); }

bool DesktopOpener::openPath(const std::filesystem::path& path) { return openUrl(fileUrl(path)); }

bool DesktopOpener::showFolder(const std::filesystem::path& folder) {
    return fileManager("ShowFolders", folder) || openPath(folder);
}

bool DesktopOpener::revealItem(const std::filesystem::path& item) {
    return fileManager("ShowItems", item) || openPath(item.parent_path());
}

}  // namespace platform
