/*
 * Two directory watchers, one for the root and one for a set of meeting folders, feed a single
 * one-shot timer, and only its timeout calls the handler. Each set is replaced on its own: a new
 * root leaves the meeting folders as they are.
 */
#include "scribwell/windows/RecordingsWindow/RootWatch.h"

#include <QFileSystemWatcher>
#include <QTimer>

namespace scribwell {

RootWatch::RootWatch(std::function<void()> onChange, QObject* parent)
    : QObject(parent),
      onChange_(std::move(onChange)),
      watcher_(new QFileSystemWatcher(this)),
      meetings_(new QFileSystemWatcher(this)),
      settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(settleMilliseconds);
    // Starting a running timer restarts it: changes at 0, 200 and 400 ms give one call at about
    // 700 ms.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
    connect(meetings_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
    connect(settle_, &QTimer::timeout, this, [this] {
        if (onChange_) onChange_();
    });
}

RootWatch::~RootWatch() = default;

void RootWatch::watch(const std::filesystem::path& root) {
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    // A change still settling came before the switch and must not be reported as one under the new
    // root.
    settle_->stop();
    watcher_->addPath(QString::fromStdString(root.string()));
}

void RootWatch::watchMeetings(const std::vector<std::filesystem::path>& folders) {
    QStringList wanted;
    for (const auto& folder : folders) wanted << QString::fromStdString(folder.string());
    QStringList now = meetings_->directories();
    wanted.sort();
    now.sort();
    // Sorted, so order alone never renews the watches. A folder that could not be added makes the
    // lists differ, so the next call tries it again.
    if (wanted == now) return;
    if (!now.isEmpty()) meetings_->removePaths(now);
    if (!wanted.isEmpty()) meetings_->addPaths(wanted);
}

std::filesystem::path RootWatch::watched() const {
    const QStringList folders = watcher_->directories();
    return folders.isEmpty() ? std::filesystem::path() : std::filesystem::path(folders.front().toStdString());
}

}  // namespace scribwell
