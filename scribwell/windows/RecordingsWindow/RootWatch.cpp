#include "scribwell/windows/RecordingsWindow/RootWatch.h"

#include <QFileSystemWatcher>
#include <QTimer>

namespace scribwell {

RootWatch::RootWatch(std::function<void()> onChange, QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)), watcher_(new QFileSystemWatcher(this)), settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(settleMilliseconds);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
    connect(settle_, &QTimer::timeout, this, [this] {
        if (onChange_) onChange_();
    });
}

RootWatch::~RootWatch() = default;

void RootWatch::watch(const std::filesystem::path& root) {
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    settle_->stop();
    watcher_->addPath(QString::fromStdString(root.string()));
}

std::filesystem::path RootWatch::watched() const {
    const QStringList folders = watcher_->directories();
    return folders.isEmpty() ? std::filesystem::path() : std::filesystem::path(folders.front().toStdString());
}

}  // namespace scribwell
