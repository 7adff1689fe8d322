#include "scribwell/core/AutoRecord/CalendarReader.h"

#include <cmath>
#include <iostream>
#include <stop_token>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ErrorText.h"
#include "platform/dispatch/Tasks.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/AutoRecord/CalendarWatcher.h"

namespace scribwell {

// Shared with the jobs on the worker and their answers on the main queue,
// which may outlive the reader.
struct CalendarReader::Shared {
    std::stop_source stop;
    bool alive = true;  // read and written on the main thread only
};

CalendarReader::CalendarReader(std::shared_ptr<CalendarWatcher> watcher)
    : watcher_(std::move(watcher)),
      shared_(std::make_shared<Shared>()),
      worker_(std::make_unique<platform::SerialExecutor>("Vesk calendar")) {}

CalendarReader::~CalendarReader() {
    shared_->alive = false;
    shared_->stop.request_stop();
    // The worker finishes what is queued, each job ending at once now.
    worker_.reset();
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
    if (reading_) return;
    if (held_ && Clock::now() - held_->readAt < age &&
        std::abs(std::chrono::duration<double>(now - held_->around).count()) <= reach - CalendarWatcher::matchSlack)
        return;
    reading_ = true;
    post([shared = shared_, watcher = watcher_, this, now] {
        // Whatever happens, the word comes back: the next question reads again.
        std::vector<Meeting> meetings;
        try {
            meetings = watcher->meetings(now, reach);
        } catch (...) {
            std::cerr << "couldn't read the calendar: " << platform::errorText(std::current_exception()) << "\n";
        }
        if (platform::currentStopToken().stop_requested()) return;
        platform::MainQueue::post([shared, this, now, meetings = std::move(meetings), readAt = Clock::now()]() mutable {
            if (!shared->alive) return;
            held_ = Held{now, readAt, std::move(meetings)};
            reading_ = false;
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

const std::vector<CalendarReader::Meeting>* CalendarReader::usable(Time moment, double slack) const {
    if (!held_ || Clock::now() - held_->readAt > usableFor) return nullptr;
    if (std::abs(std::chrono::duration<double>(moment - held_->around).count()) > reach - slack) return nullptr;
    return &held_->meetings;
}

std::vector<CalendarReader::Meeting> CalendarReader::justStarted(Time now, double window) {
    keepFresh(now);
    const auto* meetings = usable(now, window);
    return meetings ? CalendarWatcher::justStartedAmong(*meetings, now, window) : std::vector<Meeting>{};
}

std::optional<CalendarReader::Meeting> CalendarReader::bestMatch(Time moment) {
    keepFresh(moment);
    const auto* meetings = usable(moment, CalendarWatcher::matchSlack);
    return meetings ? CalendarWatcher::bestMatchAmong(*meetings, moment) : std::nullopt;
}

}  // namespace scribwell
