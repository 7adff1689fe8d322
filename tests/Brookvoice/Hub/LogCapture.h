/*
 * Registers an observer with the logger on construction and removes it on destruction, keeping a
 * copy of what is logged in between. The observer appends under a mutex, and the queries work on a
 * copy taken under the same mutex, so a test can look while other threads still log.
 */
#pragma once
// Collects the speech package's log entries while alive.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"

namespace hubtest {

class LogCapture {
public:
    struct Entry {
        brookvoice::AppLogger::SystemLogType type;
        std::string category;
        std::string message;
    };

    LogCapture() {
        brookvoice::AppLogger::setSystemLogObserver(
            [this](brookvoice::AppLogger::SystemLogType type, std::string_view, std::string_view category,
                   std::string_view message) {
                std::lock_guard lock(mutex_);
                // The views are copied into strings, as their text need not outlive the call.
                entries_.push_back(Entry{type, std::string(category), std::string(message)});
            });
    }
    ~LogCapture() { brookvoice::AppLogger::setSystemLogObserver({}); }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : entries()) out.push_back(e.message);
        return out;
    }
    // Messages that start with `prefix`.
    std::vector<std::string> startingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the very start.
        for (const auto& m : messages())
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        return out;
    }
    // Compares whole messages; part of one is not enough.
    bool contains(const std::string& message) const {
        auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace hubtest
