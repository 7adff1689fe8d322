/*
 * Turns repeated listings of a folder into import requests, and moves each file away once the
 * import's result comes back. A pass compares every listed file with what earlier passes recorded
 * in tracks_, and puts a file it hands out into inFlight_ so that later passes skip it. Settling
 * takes the file out again and either moves it to a subfolder or schedules one retry; a file that
 * can't be moved goes into leftAlone_ and is not offered again. These sets and the tracks are
 * shared under mutex_. The static functions at the end turn a report into a single line of text in
 * the interface language.
 */
#include "scribwell/core/Import/PhoneInbox.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Import/LivePhoneInboxFiles.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextJoin.h"

namespace scribwell {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty clock, time finder or reading folder is replaced by the real one, so a caller need only
// pass what it wants to substitute.
PhoneInbox::PhoneInbox(std::shared_ptr<PhoneInboxFiles> files, std::string origin, Now now, TimeFinder time,
                       const fs::path& reading)
    : files_(std::move(files)),
      origin_(std::move(origin)),
      now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })),
      time_(time ? std::move(time) : TimeFinder(&RecordingTime::resolve)),
      reading_(reading.empty() ? FilesBeingRead::defaultFolder() : reading) {}

fs::path PhoneInbox::syncFolder() { return Home::current().url / "Sync"; }

PhoneInbox::Report PhoneInbox::pass(const fs::path& folder, bool mayImport) {
    // A unique_lock rather than a lock_guard, because the lock is released below while a file's
    // start time is looked for.
    std::unique_lock lock(mutex_);
    // Remembered even if the listing fails: file() builds its target folders from it when an
    // earlier import is settled.
    folder_ = folder;
    Report report;
    std::vector<Entry> entries;
    try {
        files_->prepare(folder);
        entries = files_->list(folder);
    } catch (...) {
        // Returning before tracks_ is pruned matters: an unreadable folder would otherwise look
        // empty, and every file would lose its steady time, waiting time and pending retry.
        report.problem = problem(std::current_exception(), folder);
        return report;
    }
    const Time now = now_();
    const std::optional<int64_t> free = files_->freeBytes(folder);

    // Forgets files that have left the folder, so one that later appears under the same name
    // starts with a fresh history.
    std::set<fs::path> listed;
    for (const auto& entry : entries) listed.insert(entry.file);
    std::erase_if(tracks_, [&](const auto& item) { return !listed.count(item.first); });

    for (const auto& entry : entries) {
        // Skips files whose import is still to be settled and those that must not be offered
        // again.
        if (leftAlone_.count(entry.file) || inFlight_.count(entry.file)) continue;
        auto found = tracks_.find(entry.file);
        // Works on a copy, since settle may change tracks_ while the lock is released. A new file
        // starts with size -1, which no real size equals, so its first delivered sighting counts
        // as a change and starts the 30 seconds.
        Track track = found != tracks_.end() ? found->second : Track{now, std::nullopt, -1, 0, now, std::nullopt};
        const std::string name = entry.file.stem().string();
        if (entry.status == Entry::Status::delivered) {
            // If the file later needs downloading again, its 15 minutes are counted anew.
            track.waitingSince.reset();
            // Arrived once nothing about it has changed for 30 seconds and no
            // program holds it open for writing: a file made at its full size
            // and then filled in keeps its size, but not its modification time.
            if (entry.bytes != track.bytes || entry.modifiedNs != track.modifiedNs || entry.heldOpen) {
                track.bytes = entry.bytes;
                track.modifiedNs = entry.modifiedNs;
                track.bytesSince = now;
            }
            // With no retry pending, value_or(now) makes the last test true. A file last changed
            // at 12:00:00 is ready from 12:00:30, but one with a retry set for 12:10:00 waits
            // until then.
            const bool ready = mayImport && !entry.heldOpen && now >= track.bytesSince + 30s &&
                               track.retryAt.value_or(now) <= now;
            if (ready) {
                // Must come before the unlock, so that another pass running meanwhile does not
                // hand out the same file.
                inFlight_.insert(entry.file);
                // Other calls (a settle) may run while the start is looked for.
                lock.unlock();
                // The start is looked for inside the file, which is read as
                // the import reads it: marked, and not at all once it ended
                // a reader (the import then sets it aside).
                RecordingTime::Found start{now, RecordingTime::Source::estimated};
                // For a file that once ended a reader, the start stays at this pass's time, marked
                // as estimated.
                if (!reading_.endedAReader(entry.file)) {
                    const FilesBeingRead::Mark mark = reading_.mark(entry.file);
                    start = time_(entry.file, now);
                }
                lock.lock();
                ImportRequest request;
                request.source = entry.file;
                request.started = start.date;
                request.startedSource = RecordingTime::rawValue(start.source);
                request.origin = origin_;
                report.requests.push_back(std::move(request));
            }
        } else {
            // The wait is counted from the first pass that finds the file undelivered, while the
            // download is requested again on every pass.
            if (!track.waitingSince) track.waitingSince = now;
            files_->startDownload(entry.file);
            report.downloading.push_back(name);
            // The note's text says 15 minutes in both languages, so it has to change together with
            // this limit.
            if (now >= *track.waitingSince + 900s) report.stalled.push_back(name);
            // Keeps the largest single gap, not the sum: with 1 GB free, waiting files of 1.5 GB
            // and 1.2 GB give 0.5 GB. When the free space is unknown, no shortfall is reported.
            if (free && *free < entry.bytes) report.shortfall = std::max(report.shortfall.value_or(0), entry.bytes - *free);
        }
        tracks_[entry.file] = track;
    }
    return report;
}

// The caller must hold mutex_. The file stops being in flight whether or not the move succeeds.
std::optional<std::string> PhoneInbox::file(const fs::path& path, const std::string& subfolder) {
    inFlight_.erase(path);
    if (!folder_) return std::nullopt;
    const fs::path target = *folder_ / subfolder;
    try {
        files_->move(path, target);
    } catch (const std::exception& e) {
        // The file is still in the folder, so without this the next passes would hand it out and
        // import it again.
        leftAlone_.insert(path);
        std::cerr << "phone inbox: can't move " << path.filename().string() << " to " << subfolder << ": " << e.what()
                  << "\n";
        return std::nullopt;
    }
    tracks_.erase(path);
    return place(target);
}

// Only sources in inFlight_ are moved or have their messages amended; those from other origins
// pass through unchanged. A source that appears in both lists is moved once, because file() takes
// it out of inFlight_.
MediaImportCoordinator::Result PhoneInbox::settle(const MediaImportCoordinator::Result& result) {
    std::lock_guard lock(mutex_);
    for (const auto& item : result.imported)
        if (inFlight_.count(item.source)) file(item.source, doneFolder);
    for (const auto& item : result.duplicates)
        if (inFlight_.count(item.source)) file(item.source, doneFolder);

    MediaImportCoordinator::Result settled;
    settled.imported = result.imported;
    settled.duplicates = result.duplicates;
    settled.cancelled = result.cancelled;
    for (auto failure : result.failures) {
        if (!inFlight_.count(failure.source)) {
            settled.failures.push_back(std::move(failure));
            continue;
        }
        // Taken out before the outcome is chosen, since a file kept for a retry has to be visible
        // to pass again.
        inFlight_.erase(failure.source);
        const Time now = now_();
        auto track = tracks_.find(failure.source);
        // A file that ended the program reading it is set aside at once.
        if (failure.worthRetrying && track != tracks_.end() && !track->second.retryAt &&
            now < track->second.firstSeen + 600s) {
            // The retry is due ten minutes after the file was first seen, not after the failure:
            // seen at 12:00 and failed at 12:02, it is offered again from 12:10. A set retryAt
            // also marks the retry as used, so a second failure moves the file to the failed
            // folder.
            track->second.retryAt = track->second.firstSeen + 600s;
            failure.message = endingSentence(failure.message) +
                              localised(" Will try once more in a few minutes.", " Попробую ещё раз через несколько минут.");
        } else if (auto where = file(failure.source, failedFolder)) {
            failure.message = endingSentence(failure.message) +
                              localised(" The file is in " + *where + ".", " Файл лежит в " + *where + ".");
        }
        settled.failures.push_back(std::move(failure));
    }
    return settled;
}

// Moving the paths to leftAlone_ also means that a result arriving later for them no longer moves
// the files.
void PhoneInbox::leaveUnsettledAlone() {
    std::lock_guard lock(mutex_);
    leftAlone_.insert(inFlight_.begin(), inFlight_.end());
    inFlight_.clear();
}

std::string PhoneInbox::place(const fs::path& folder) {
    const fs::path sync = syncFolder().lexically_normal();
    const fs::path path = folder.lexically_normal();
    // Compares whole path components, so /home/a/Sync/Phone counts as inside /home/a/Sync while
    // /home/a/Sync2 does not. The sync folder itself counts as inside.
    auto [syncEnd, pathAt] = std::mismatch(sync.begin(), sync.end(), path.begin(), path.end());
    // A normalized path with a trailing slash ends in an empty component, which the second test
    // disregards.
    bool inside = syncEnd == sync.end() || (std::next(syncEnd) == sync.end() && syncEnd->empty());
    std::string text = path.string();
    // Drops a trailing slash but leaves the root folder "/" whole.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return inside ? Home::current().abbreviating(text) : text;
}

// Rethrows the stored exception to sort it by type, from the most specific handler to the most
// general. A filesystem error is a system_error, so a refused access is recognised by its code. A
// null pointer or an exception of a foreign type ends as "unknown error".
PhoneInbox::FolderProblem PhoneInbox::problem(std::exception_ptr error, const fs::path&) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const LivePhoneInboxFiles::SyncFolderOff&) {
        return {FolderProblem::Kind::syncFolderOff, {}};
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted)
            return {FolderProblem::Kind::denied, {}};
        return {FolderProblem::Kind::unavailable, e.code().message()};
    } catch (const std::exception& e) {
        return {FolderProblem::Kind::unavailable, e.what()};
    } catch (...) {
    }
    return {FolderProblem::Kind::unavailable, "unknown error"};
}

std::string PhoneInbox::explanation(const FolderProblem& problem) {
    switch (problem.kind) {
    case FolderProblem::Kind::unavailable:
        return localised("The folder can't be read: " + problem.reason, "Папку не удаётся прочитать: " + problem.reason);
    case FolderProblem::Kind::syncFolderOff: {
        const std::string sync = Home::current().abbreviating(syncFolder().string());
        return localised("The sync folder " + sync +
                             " isn't on this computer. Set up the file-sync app that brings recordings from the phone, "
                             "or choose another folder.",
                         "Папки синхронизации " + sync +
                             " на этом компьютере нет. Настройте приложение синхронизации, которое приносит записи с "
                             "телефона, или выберите другую папку.");
    }
    case FolderProblem::Kind::denied:
        return localised("Vesk isn't allowed to read the folder. Check the folder's permissions, or choose another folder.",
                         "Vesk не может читать папку: нет прав. Проверьте права доступа к папке или выберите другую.");
    }
    return {};
}

std::string PhoneInbox::byteCount(int64_t bytes) {
    const bool russian = interface_language::current() == InterfaceLanguage::russian;
    if (bytes < 1000 && bytes > -1000)
        return std::to_string(bytes) + (russian ? " байт" : (bytes == 1 || bytes == -1 ? " byte" : " bytes"));
    static const char* english[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const char* russianUnits[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ", "ЭБ"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // Moves up a unit at 999.5 rather than 1000, so rounding can't produce "1000 KB": 999,499
    // bytes give "999 KB" and 999,500 give "1 MB". The limit of 5 keeps the index within the six
    // unit names.
    while (std::fabs(value) >= 999.5 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes whole, megabytes to one place, larger units to two; no trailing zeros.
    const int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    std::string number = text;
    // The zeros are trimmed only after a decimal point, so "1.20" becomes "1.2" while a whole
    // "400" keeps its zeros.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    if (russian)
        for (char& c : number)
            if (c == '.') c = ',';
    return number + " " + (russian ? russianUnits[unit] : english[unit]);
}

// The first condition that applies wins, from what blocks the whole folder down to ordinary
// progress. Stalled files are also listed as downloading, so they have to be tested first or their
// warning would never show. Only the first name of a list is mentioned.
std::optional<std::string> PhoneInbox::note(const Report& report) {
    if (report.problem) return explanation(*report.problem);
    if (report.shortfall) {
        const std::string size = byteCount(*report.shortfall);
        return localised("A recording from the phone needs another " + size +
                             " on this computer. Free some space and I'll carry on by myself.",
                         "Для записи с телефона нужно ещё " + size + " на компьютере. Освободите место, и я продолжу сама.");
    }
    if (!report.stalled.empty()) {
        const std::string& name = report.stalled.front();
        return localised("\u201C" + name +
                             "\u201D has not come down from the sync service for 15 minutes. Check the internet and "
                             "free space; I'll carry on by myself.",
                         "\u201E" + name +
                             "\u201C не скачивается уже 15 минут. Проверьте интернет и свободное место, дальше я "
                             "продолжу сама.");
    }
    if (!report.downloading.empty()) {
        const std::string& name = report.downloading.front();
        return localised("From the phone: downloading \u201C" + name + "\u201D",
                         "С телефона: скачиваю \u201E" + name + "\u201C");
    }
    return std::nullopt;
}

}  // namespace scribwell
