/*
 * Keeps earlier summaries by copying "summary.md" into a history folder under a time stamp before
 * new text takes its place. Calls that start from a path first open and judge the folder, then
 * join the calls that already hold a judged meeting, so the file work is written once. Replacing
 * runs the archive step first and relies on its exception to stop the write. Listing goes the
 * other way: it parses the file names back into times and drops names that don't parse.
 */
#include "scribwell/core/LLM/SummaryHistory.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/LLM/Utf8.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

// The name is in local time with fixed widths, which is what lets date() find each field by its
// position.
std::string SummaryHistory::stamp(Clock::time_point time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    long long seconds = ms / 1000;
    long long millis = ms % 1000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 ms,
    // seconds is 0 and millis is -1; borrowing one second gives -1 and 999, which prints as three
    // digits.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03lld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

// Inverse of stamp(), used to tell history files from other names. The length and digit checks
// come first, so std::stoi below sees only two to four digits and can neither throw nor overflow.
std::optional<SummaryHistory::Clock::time_point> SummaryHistory::date(const std::string& stamp) {
    // Exactly "yyyyMMdd-HHmmss-SSS".
    if (stamp.size() != 19 || stamp[8] != '-' || stamp[15] != '-') return std::nullopt;
    for (size_t i = 0; i < stamp.size(); ++i)
        if (i != 8 && i != 15 && !std::isdigit(static_cast<unsigned char>(stamp[i]))) return std::nullopt;
    auto number = [&](size_t at, size_t length) { return std::stoi(stamp.substr(at, length)); };
    std::tm local{};
    local.tm_year = number(0, 4) - 1900;
    local.tm_mon = number(4, 2) - 1;
    local.tm_mday = number(6, 2);
    local.tm_hour = number(9, 2);
    local.tm_min = number(11, 2);
    local.tm_sec = number(13, 2);
    // A negative value lets mktime work out whether summer time applied on that day, since the
    // stamp doesn't record it.
    local.tm_isdst = -1;
    // mktime rewrites its argument, so the fields as typed are kept for the comparison: "20240231"
    // comes back as 2 March and is refused.
    std::tm check = local;
    std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // A date that mktime had to normalise (month 13, day 32) is no stamp.
    if (local.tm_year != check.tm_year || local.tm_mon != check.tm_mon || local.tm_mday != check.tm_mday)
        return std::nullopt;
    // time_t holds whole seconds, so the last three digits are added separately: "-042" adds 42
    // ms.
    return Clock::from_time_t(t) + std::chrono::milliseconds(number(16, 3));
}

namespace {
// A meeting's folder opened under its own name and judged; throws saying
// why when it is no meeting of ours.
OurMeeting judgedSummaryFolder(const std::filesystem::path& session) {
    auto folder = OurMeeting::open(session);
    const auto current = session / "summary.md";
    if (!folder) {
        // ELOOP gets its own wording because the system's text for it speaks of levels of links,
        // not of this folder's name.
        const int err = folder.errorNumber();
        throw platform::FileError("couldn't replace " + current.string() + ": " +
                                      (err == ELOOP ? std::string("the folder's name is a link") : std::strerror(err)),
                                  err);
    }
    auto meeting = OurMeeting::judge(std::move(folder));
    if (!meeting)
        throw platform::FileError("couldn't replace " + current.string() + ": the folder is not a recording of this app",
                                  EPERM);
    return std::move(*meeting);
}
}  // namespace

void SummaryHistory::archive(const std::filesystem::path& session, Clock::time_point now) {
    archive(judgedSummaryFolder(session), now);
}

void SummaryHistory::archive(const OurMeeting& meeting, Clock::time_point now) {
    const platform::OpenFolder& folder = meeting.folder();
    const auto& session = meeting.path();
    const auto current = session / "summary.md";
    auto previous = folder.read("summary.md", platform::jsonSizeLimit);
    if (!previous) {
        // Only a missing file counts as having no summary. Any other read error throws, so that
        // replace() doesn't write over text that was not copied.
        if (previous.errorNumber == ENOENT) return;  // nothing to keep
        throw platform::FileError("couldn't keep the earlier " + current.string() + ": " + previous.reason,
                                  previous.errorNumber);
    }
    const std::filesystem::path history = session / "summary-history";
    // EEXIST is normal from the second archive on. It only says the name is taken, so the opening
    // below still has to succeed.
    if (int err = folder.makeFolder("summary-history"); err != 0 && err != EEXIST)
        throw platform::FileError("couldn't create " + history.string() + ": " + std::strerror(err), err);
    // What is there under the name must be a folder beneath the meeting's.
    const platform::OpenFolder kept(folder, "summary-history");
    if (!kept)
        throw platform::FileError("couldn't create " + history.string() + ": " + std::strerror(kept.errorNumber()),
                                  kept.errorNumber());
    kept.writeAtomically(stamp(now) + ".md", *previous.bytes);
}

void SummaryHistory::replace(const std::string& text, const std::filesystem::path& session, Clock::time_point now) {
    replace(text, judgedSummaryFolder(session), now);
}

void SummaryHistory::replace(const std::string& text, const OurMeeting& meeting, Clock::time_point now) {
    // Must stay ahead of the write: if it throws, the line below isn't reached. For a first
    // summary it returns without copying anything.
    archive(meeting, now);
    meeting.folder().writeAtomically("summary.md", utf8::trimmed(text) + "\n");
}

std::vector<SummaryHistory::Version> SummaryHistory::versions(const std::filesystem::path& session) {
    std::vector<Version> list;
    std::error_code error;
    std::filesystem::directory_iterator it(session / "summary-history", error), end;
    if (error) return list;
    // The error_code form of increment keeps listing from throwing; a failure midway returns the
    // versions found so far.
    for (; it != end; it.increment(error)) {
        if (error) break;
        const auto& path = it->path();
        if (path.extension() != ".md") continue;
        if (auto d = date(path.stem().string())) list.push_back({path, *d});
    }
    // Sorted by the parsed time, because a directory is read in no particular order.
    std::stable_sort(list.begin(), list.end(), [](const Version& a, const Version& b) { return a.date > b.date; });
    return list;
}

}  // namespace scribwell
