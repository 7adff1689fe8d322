#include "scribwell/core/AutoRecord/CalendarReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <stop_token>
#include <tuple>

#include "platform/calendar/CalendarStore.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ErrorText.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/FolderWatch.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/AutoRecord/CalendarWatcher.h"
#include "scribwell/core/Config/Config.h"

namespace scribwell {

// Shared with the jobs on the worker and their answers on the main queue,
// which may outlive the reader.
struct CalendarReader::Shared {
    std::stop_source stop;
    bool alive = true;  // read and written on the main thread only
    // A change of the folder is on its way to the main thread.
    std::atomic<bool> changeTold = false;
    // Ends the watch of the folder followed now; read and written on the main thread only.
    std::stop_source watchStop;
};

namespace {

// Entries of a calendar folder looked at, at most, as the calendar's own
// reading looks at them.
const size_t watchedEntries = platform::CalendarStore::Limits{}.folderEntries;
// How often the files that calendars' links point to are looked at.
constexpr std::chrono::milliseconds linkCheck{1000};

// The account folders in `folder`, in order; `cut` when the folder holds
// more entries than are looked at.
std::vector<std::filesystem::path> accountFolders(const std::filesystem::path& folder, bool& cut) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    size_t seen = 0;
    cut = false;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (++seen > watchedEntries) {
            cut = true;
            break;
        }
        std::error_code e;
        if (it->is_directory(e)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What a link's file is now: its inode, size and time of change, as the
// calendar's reading tells a changed file; nothing when it can't be reached.
using LinkedFile = std::tuple<std::uint64_t, std::uint64_t, std::chrono::system_clock::time_point>;
std::optional<LinkedFile> linkedFile(const std::filesystem::path& link) {
    const auto status = platform::statusOf(link);
    if (!status) return std::nullopt;
    return LinkedFile{status.inode, status.size, status.modified};
}

// The calendars in `folders` that are links, with what their files are now:
// a change of a file elsewhere is told in no folder watched.
std::map<std::filesystem::path, std::optional<LinkedFile>> linkedCalendars(const std::vector<std::filesystem::path>& folders) {
    std::map<std::filesystem::path, std::optional<LinkedFile>> out;
    for (const auto& folder : folders) {
        std::error_code ec;
        size_t seen = 0;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end && ++seen <= watchedEntries; it.increment(ec)) {
            std::error_code e;
            if (it->path().extension() == ".ics" && it->is_symlink(e)) out[it->path()] = linkedFile(it->path());
        }
    }
    return out;
}

}  // namespace

CalendarReader::CalendarReader(std::shared_ptr<CalendarWatcher> watcher)
    : watcher_(std::move(watcher)),
      lastAsked_(Time::clock::now()),
      shared_(std::make_shared<Shared>()),
      worker_(std::make_unique<platform::SerialExecutor>("Vesk calendar")) {
    settings_ = settingsNow();
    watched_ = watcher_->folder();
    watch(watched_);
}

CalendarReader::~CalendarReader() {
    shared_->alive = false;
    shared_->stop.request_stop();
    shared_->watchStop.request_stop();
    // The worker finishes what is queued, each job ending at once now.
    worker_.reset();
}

bool CalendarReader::namesAFolder() const { return watcher_->folder().has_value(); }

std::string CalendarReader::settingsNow() const {
    const auto folder = watcher_->folder();
    const auto excluded = Config::value(Config::Key::calendarExcluded, Config::load());
    return (folder ? folder->string() : std::string()) + "\n" + (excluded ? excluded->dump() : std::string());
}

void CalendarReader::followSettings() {
    auto now = settingsNow();
    if (now == settings_) return;
    settings_ = std::move(now);
    // What was read of other calendars answers nothing from now on.
    held_.reset();
    ++generation_;
    if (auto folder = watcher_->folder(); folder != watched_) {
        watched_ = folder;
        watch(folder);
    }
    keepFresh(lastAsked_, std::chrono::seconds(0));
}

void CalendarReader::watch(std::optional<std::filesystem::path> folder) {
    // The watch of the folder before ends by itself: a folder on a disk
    // that does not answer holds its own thread, never this one.
    shared_->watchStop.request_stop();
    shared_->watchStop = std::stop_source();
    if (!folder) return;
    platform::DetachedWork::start([shared = shared_, this, folder = *folder, mine = shared_->watchStop.get_token()](std::stop_token ending) {
        std::stop_source own;
        std::stop_callback onEnding(ending, [&own] { own.request_stop(); });
        std::stop_callback onMine(mine, [&own] { own.request_stop(); });
        const std::stop_token stop = own.get_token();
        bool cut = false;
        std::vector<std::filesystem::path> accounts = accountFolders(folder, cut);
        bool toldCut = false;
        std::map<std::filesystem::path, std::optional<LinkedFile>> links;
        auto watched = [&] {
            std::vector<std::filesystem::path> folders{folder};
            folders.insert(folders.end(), accounts.begin(), accounts.end());
            return folders;
        };
        auto watching = [&] {
            auto folders = watched();
            if (cut && !std::exchange(toldCut, true))
                std::cerr << "calendar folder " << folder.string() << " holds more than " << watchedEntries
                          << " entries: the account folders past them are not watched, and their changes are read only when "
                             "a meeting is looked up\n";
            links = linkedCalendars(folders);
            auto w = std::make_unique<platform::FolderWatch>(std::move(folders));
            // What is there now is read once the watch is in place.
            (void)w->changes();
            return w;
        };
        auto tell = [&] {
            if (shared->changeTold.exchange(true)) return;
            platform::MainQueue::post([shared, this] {
                shared->changeTold = false;
                if (shared->alive) folderChanged();
            });
        };
        auto folders = watching();
        // What changed before the watch was in place is read now.
        tell();
        while (!stop.stop_requested()) {
            // Where the system can't watch, the questions' own reads follow
            // the folder, a little later. The files that links point to are
            // looked at every second.
            std::optional<std::chrono::milliseconds> timeout;
            if (!folders->watching()) timeout = std::chrono::milliseconds(5000);
            if (!links.empty()) timeout = linkCheck;
            folders->wait(stop, timeout);
            if (stop.stop_requested()) return;
            const auto told = folders->changes();
            bool changed = !told.empty();
            // An account folder made or removed (told as no file change) is
            // watched from now on, or no longer; so is a calendar made a link
            // or no longer one.
            if (auto now = accountFolders(folder, cut); now != accounts) {
                accounts = std::move(now);
                folders = watching();
                changed = true;
            } else if (changed) {
                links = linkedCalendars(watched());
            } else {
                for (auto& [link, file] : links)
                    if (auto current = linkedFile(link); current != file) {
                        file = current;
                        changed = true;
                    }
            }
            if (changed) tell();
        }
    });
}

void CalendarReader::folderChanged() {
    ++folderChanges_;
    keepFresh(lastAsked_, std::chrono::seconds(0));
}

void CalendarReader::post(std::function<void()> job) {
    worker_->post([shared = shared_, job = std::move(job)] {
        // Asked to stop with the reader, and with the process.
        std::stop_source own;
        std::stop_callback onReader(shared->stop.get_token(), [&own] { own.request_stop(); });
        std::stop_callback onEnd(platform::DetachedWork::endOfProcess(), [&own] { own.request_stop(); });
        if (own.stop_requested()) return;
        platform::CancellationScope scope(own.get_token());
        try {
            job();
        } catch (...) {
            std::cerr << "couldn't read the calendar: " << platform::errorText(std::current_exception()) << "\n";
        }
    });
}

void CalendarReader::requestAccess() {
    post([watcher = watcher_] { watcher->requestAccess(); });
    keepFresh(Time::clock::now(), std::chrono::seconds(0));
}

void CalendarReader::keepFresh(Time now, std::chrono::seconds age) {
    lastAsked_ = now;
    if (reading_) return;
    if (held_ && Clock::now() - held_->readAt < age &&
        std::abs(std::chrono::duration<double>(now - held_->around).count()) <= reach - CalendarWatcher::matchSlack)
        return;
    reading_ = true;
    post([shared = shared_, watcher = watcher_, this, now, generation = generation_, changes = folderChanges_] {
        // Whatever happens, the word comes back: the next question reads again.
        std::vector<Meeting> meetings;
        try {
            meetings = watcher->meetings(now, reach);
        } catch (...) {
            std::cerr << "couldn't read the calendar: " << platform::errorText(std::current_exception()) << "\n";
        }
        if (platform::currentStopToken().stop_requested()) return;
        platform::MainQueue::post([shared, this, now, generation, changes, meetings = std::move(meetings), readAt = Clock::now()]() mutable {
            if (!shared->alive) return;
            reading_ = false;
            // Begun before the settings changed, it read other calendars;
            // begun before the folder changed, it is newer than what is
            // held, but not new enough. Either way the calendar is read again.
            if (generation == generation_) held_ = Held{now, readAt, std::move(meetings)};
            if (generation != generation_ || changes != folderChanges_) keepFresh(lastAsked_, std::chrono::seconds(0));
        });
    });
}

void CalendarReader::readBestMatch(Time moment, std::function<void(std::optional<Meeting>)> answer) {
    post([shared = shared_, watcher = watcher_, moment, answer = std::move(answer)] {
        std::optional<Meeting> meeting;
        try {
            meeting = watcher->bestMatch(moment);
        } catch (...) {
            std::cerr << "couldn't read the calendar: " << platform::errorText(std::current_exception()) << "\n";
        }
        if (platform::currentStopToken().stop_requested()) return;
        platform::MainQueue::post([shared, answer, meeting = std::move(meeting)] {
            if (shared->alive) answer(meeting);
        });
    });
}

void CalendarReader::readMeetingOf(Time moment, std::optional<Occurrence> known, std::function<void(std::optional<Meeting>)> answer) {
    post([shared = shared_, watcher = watcher_, moment, known = std::move(known), answer = std::move(answer)] {
        std::optional<Meeting> meeting;
        try {
            const auto meetings = watcher->meetings(moment, CalendarWatcher::matchSlack);
            if (!known) {
                meeting = CalendarWatcher::bestMatchAmong(meetings, moment);
            } else {
                // The occurrence it started for; else the event, moved.
                for (const auto& m : meetings)
                    if (m.id == known->id && (m.start == known->start || !meeting)) meeting = m;
            }
        } catch (...) {
            std::cerr << "couldn't read the calendar: " << platform::errorText(std::current_exception()) << "\n";
        }
        if (platform::currentStopToken().stop_requested()) return;
        platform::MainQueue::post([shared, answer, meeting = std::move(meeting)] {
            if (shared->alive) answer(meeting);
        });
    });
}

const std::vector<CalendarReader::Meeting>* CalendarReader::usable(Time moment, double slack) const {
    if (!held_ || Clock::now() - held_->readAt > usableFor) return nullptr;
    if (std::abs(std::chrono::duration<double>(moment - held_->around).count()) > reach - slack) return nullptr;
    return &held_->meetings;
}

std::vector<CalendarReader::Meeting> CalendarReader::justStarted(Time now, double window) {
    // A folder named in the settings since the last look answers, not the one before.
    followSettings();
    keepFresh(now);
    const auto* meetings = usable(now, window);
    return meetings ? CalendarWatcher::justStartedAmong(*meetings, now, window) : std::vector<Meeting>{};
}

std::optional<CalendarReader::Meeting> CalendarReader::bestMatch(Time moment) {
    followSettings();
    keepFresh(moment);
    const auto* meetings = usable(moment, CalendarWatcher::matchSlack);
    return meetings ? CalendarWatcher::bestMatchAmong(*meetings, moment) : std::nullopt;
}

}  // namespace scribwell
