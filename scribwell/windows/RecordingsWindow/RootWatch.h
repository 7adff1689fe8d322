#pragma once
// Notices folders that arrive in or leave the recordings root while the
// program runs: a meeting put back from the trash, a folder copied in or
// removed in the file manager; and, inside the folders of meetings not on
// the disk yet, their record arriving. A burst of changes is reported once,
// after the root has been quiet for a moment.
#include <QObject>
#include <filesystem>
#include <functional>
#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace scribwell {

class RootWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int settleMilliseconds = 300;

    RootWatch(std::function<void()> onChange, QObject* parent = nullptr);
    ~RootWatch() override;

    // Watches `root` from now on (and no longer the one before).
    void watch(const std::filesystem::path& root);
    // The folder watched; empty when it could not be watched (it is missing).
    std::filesystem::path watched() const;
    // Also watches these folders of the root, and no longer the ones named
    // before: meetings whose record waits for room, which change as a
    // whole once the disk takes them.
    void watchMeetings(const std::vector<std::filesystem::path>& folders);

private:
    std::function<void()> onChange_;
    QFileSystemWatcher* watcher_;
    QFileSystemWatcher* meetings_;
    QTimer* settle_;
};

}  // namespace scribwell
