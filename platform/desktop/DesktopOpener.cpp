#include "platform/desktop/DesktopOpener.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/env/Environment.h"
#include "platform/process/ChildProcess.h"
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

// The desktop's opening command on PATH (as the environment lookup has it).
std::optional<std::filesystem::path> openingCommand() {
    const auto path = Environment::get("PATH");
    if (!path) return std::nullopt;
    size_t from = 0;
    while (from <= path->size()) {
        const size_t to = std::min(path->find(':', from), path->size());
        const std::string folder = path->substr(from, to - from);
        from = to + 1;
        if (folder.empty() || folder[0] != '/') continue;  // only absolute folders
        const std::filesystem::path candidate = std::filesystem::path(folder) / "xdg-open";
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Watches one opening command on the window thread until it ends or the
// watch is over; one still running then is let go (its exit is collected in
// the background), never ended: it may be the application it opened.
class OpeningWatch : public QObject {
public:
    OpeningWatch(std::unique_ptr<ChildProcess> child, DesktopOpener::Failed failed)
        : QObject(QCoreApplication::instance()), child_(std::move(child)), failed_(std::move(failed)) {
        age_.start();
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
        timer_.start();
    }
    ~OpeningWatch() override {
        if (child_) child_->release();
    }

private:
    void look() {
        if (child_->wait(0)) {
            const int status = child_->status();
            finish();
            if (status != 0 && failed_) failed_({DesktopOpener::Failure::Kind::openerFailed, status});
            return;
        }
        if (age_.elapsed() >= static_cast<qint64>(DesktopOpener::watchSeconds * 1000)) {
            child_->release();
            finish();
        }
    }
    // Done before the caller hears anything: what it does (a modal alert)
    // never meets this watch again.
    void finish() {
        timer_.stop();
        deleteLater();
    }

    std::unique_ptr<ChildProcess> child_;
    DesktopOpener::Failed failed_;
    QTimer timer_;
    QElapsedTimer age_;
};

// The toolkit's own opener, for a desktop without the opening command; it
// says only whether it started something.
bool toolkitOpens(const QUrl& url) {
    bool opened = false;
    withUsersFileMaskOnThisThread([&] { opened = QDesktopServices::openUrl(url); });
    return opened;
}
}  // namespace

std::function<bool(const QUrl&, DesktopOpener::Failed)>& DesktopOpener::urlOpener() {
    static std::function<bool(const QUrl&, Failed)> opener = [](const QUrl& url, const Failed& failed) {
        const auto command = openingCommand();
        if (!command) {
            if (toolkitOpens(url)) return true;
            if (failed) failed({Failure::Kind::noOpener, 0});
            return false;
        }
        // A local file goes as its path: absolute, so never taken for an option.
        const std::string address =
            url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString(QUrl::FullyEncoded).toStdString();
        std::unique_ptr<ChildProcess> child;
        try {
            child = std::make_unique<ChildProcess>(command->string(), std::vector<std::string>{address},
                                                   ChildProcess::Options{});
        } catch (const std::exception&) {
            if (failed) failed({Failure::Kind::noOpener, 0});
            return false;
        }
        if (!QCoreApplication::instance()) {
            child->release();
            return true;
        }
        new OpeningWatch(std::move(child), failed);
        return true;
    };
    return opener;
}

bool DesktopOpener::openUrl(const QUrl& url, Failed failed) {
    if (!urlOpener()) {
        if (failed) failed({Failure::Kind::noOpener, 0});
        return false;
    }
    return urlOpener()(url, std::move(failed));
}

bool DesktopOpener::openPath(const std::filesystem::path& path, Failed failed) {
    return openUrl(fileUrl(path), std::move(failed));
}

bool DesktopOpener::showFolder(const std::filesystem::path& folder, Failed failed) {
    return fileManager("ShowFolders", folder) || openPath(folder, std::move(failed));
}

bool DesktopOpener::revealItem(const std::filesystem::path& item, Failed failed) {
    return fileManager("ShowItems", item) || openPath(item.parent_path(), std::move(failed));
}

}  // namespace platform
