#include "scribwell/core/Config/ProgramLog.h"

#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/OpenFolder.h"
#include "platform/text/PrintableText.h"
#include "scribwell/core/Config/DataFolder.h"
#include "scribwell/core/Config/Home.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

constexpr const char* logFileName = "scribwell.log";
constexpr const char* previousLogFileName = "scribwell.log.1";

std::string logStamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

struct LogLine {
    fs::path file;
    std::string text;
};

// The queue and its writer, made once and never destroyed, so the writer
// never meets the teardown of what it uses. The writer runs while lines
// wait and ends once they are written; the next line starts another, which
// joins the one before. It is counted as detached work while it runs, so
// the end of the process waits, within its bound, until every line queued
// before it is in the file.
class LogWriter {
public:
    static LogWriter& shared() {
        static LogWriter* const writer = new LogWriter();
        return *writer;
    }

    void add(LogLine entry) {
        std::thread ended;
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= ProgramLog::queueLimit) {
                ++dropped_;
                return;
            }
            if (dropped_ > 0) {
                queue_.push_back({entry.file, logStamp(std::chrono::system_clock::now()) + " " +
                                                  std::to_string(dropped_) + " lines left out: the log fell behind\n"});
                dropped_ = 0;
            }
            queue_.push_back(std::move(entry));
            if (!running_) {
                // The writer before, if any, has seen the queue empty and
                // is ending: it is joined once this lock is let go. Without
                // a thread to be had, the line waits for the next one.
                std::thread next([this, counted = platform::DetachedWork::Token()] { run(); });
                ended = std::exchange(thread_, std::move(next));
                running_ = true;
            }
        }
        changed_.notify_all();
        if (ended.joinable()) ended.join();
    }

    bool waitUntilWritten(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return queue_.empty() && !writing_; });
    }

private:
    void run() {
        platform::nameThisThread("program log");
        std::unique_lock lock(mutex_);
        while (!queue_.empty()) {
            LogLine entry = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            write(entry);
            lock.lock();
            writing_ = false;
            changed_.notify_all();
        }
        running_ = false;
    }

    static void write(const LogLine& entry) {
        std::error_code failed;
        platform::createDirectories(entry.file.parent_path(), platform::privateFolderMode, failed);
        if (failed) return;
        const platform::OpenFolder folder(entry.file.parent_path());
        if (const auto status = folder.statusOf(logFileName);
            status && status.isRegularFile() && status.size >= ProgramLog::rotationBytes)
            folder.rename(logFileName, previousLogFileName);
        platform::OpenFile log = folder.openForWriting(logFileName, platform::OpenFolder::Write::append);
        if (log) log.writeAll(entry.text);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LogLine> queue_;
    std::size_t dropped_ = 0;
    std::thread thread_;
    bool running_ = false;
    bool writing_ = false;
};

}  // namespace

fs::path ProgramLog::file(const Home& home) { return dataFolder(home) / "Vesk ScribWell" / logFileName; }

void ProgramLog::note(const std::string& line) {
    try {
        std::string text = platform::PrintableText::of(line);
        for (char& c : text)
            if (c == '\n' || c == '\t') c = ' ';
        LogWriter::shared().add({file(Home::current()), logStamp(std::chrono::system_clock::now()) + " " + text + "\n"});
    } catch (...) {
        // No memory or no home for the line: it is dropped, as the log promises.
    }
}

bool ProgramLog::waitUntilWritten(std::chrono::milliseconds limit) { return LogWriter::shared().waitUntilWritten(limit); }

}  // namespace scribwell
