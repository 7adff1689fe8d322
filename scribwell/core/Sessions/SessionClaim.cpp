#include "scribwell/core/Sessions/SessionClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;
namespace chr = std::chrono;
using nlohmann::json;

namespace {

bool isFinish(const std::string& stage) { return stage == "finish"; }

std::string sessionName(const fs::path& dir) { return fs::path(SessionLock::key(dir)).filename().string(); }
}  // namespace

SessionClaim::Busy::Busy(std::string session, std::optional<Holder> holder)
    : std::runtime_error(""), session_(std::move(session)), holder_(std::move(holder)) {
    if (!holder_) {
        description_ =
            "Something else is already working on this recording: its .transcribing.json can't be read, so Vesk is "
            "leaving the folder alone. Delete that file if no other copy of Vesk is running.";
        return;
    }
    std::string doing = isFinish(holder_->stage) ? "naming and summarizing this recording" : "transcribing this recording";
    if (holder_->pid == int32_t(::getpid()))
        description_ = "This copy of Vesk is already " + doing + " \u2014 leaving it to the run that has it.";
    else
        description_ = "Another Vesk (pid " + std::to_string(holder_->pid) + ") is already " + doing +
                       ". Let it finish, or quit it and run this again.";
}

std::string SessionClaim::Busy::described() const {
    if (!holder_)
        return localised(
            "Something else is already working on this recording: its .transcribing.json can't be read, so Vesk is "
            "leaving it alone.",
            "Этой записью уже кто-то занят: её .transcribing.json не читается, поэтому Vesky её не трогает.");
    std::string pid = std::to_string(holder_->pid);
    bool finish = isFinish(holder_->stage);
    if (holder_->pid == int32_t(::getpid()))
        return finish ? localised("Vesk is naming and summarizing this recording right now.",
                                  "Vesky прямо сейчас подбирает имена и пишет саммари для этой записи.")
                      : localised("Vesk is transcribing this recording right now.",
                                  "Vesky прямо сейчас расшифровывает эту запись.");
    if (finish)
        return localised("Another Vesk (pid " + pid + ") is naming and summarizing this recording. Let it finish, then try again.",
                         "Другая копия Vesky (pid " + pid +
                             ") подбирает имена и пишет саммари для этой записи. Дайте ей закончить и попробуйте снова.");
    return localised("Another Vesk (pid " + pid + ") is transcribing this recording. Let it finish, then try again.",
                     "Другая копия Vesky (pid " + pid + ") расшифровывает эту запись. Дайте ей закончить и попробуйте снова.");
}

SessionClaim::ClaimError::ClaimError(fs::path file, std::string reason)
    : std::runtime_error("can't write " + file.string() + ": " + reason), file_(std::move(file)), reason_(std::move(reason)) {}

void SessionClaim::writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::strerror(errno));
        }
        bytes.remove_prefix(size_t(n));
    }
}

std::string SessionClaim::payload(Stage stage) {
    json object = {{"pid", int32_t(::getpid())},
                   {"started", isoDateNow()},
                   {"stage", stage == Stage::finish ? "finish" : "transcribe"}};
    return platform::jsonText(object);
}

fs::path SessionClaim::writeStaged(const fs::path& claimFile, Stage stage, const WriteFunction& write) {
    fs::path temp = claimFile.parent_path() / (std::string(fileName) + "." + newUuidText() + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::privateFileMode);
    if (fd < 0) throw ClaimError(claimFile, std::strerror(errno));
    try {
        write(fd, payload(stage));
    } catch (const std::exception& e) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw ClaimError(claimFile, e.what());
    }
    if (::close(fd) != 0) {
        std::string reason = std::strerror(errno);
        ::unlink(temp.c_str());
        throw ClaimError(claimFile, reason);
    }
    return temp;
}

bool SessionClaim::create(const fs::path& claimFile, Stage stage, const WriteFunction& write) {
    fs::path temp = writeStaged(claimFile, stage, write);
    bool created = ::link(temp.c_str(), claimFile.c_str()) == 0;
    if (!created && errno != EEXIST) {
        std::string reason = std::strerror(errno);
        ::unlink(temp.c_str());
        throw ClaimError(claimFile, reason);
    }
    ::unlink(temp.c_str());
    return created;
}

void SessionClaim::replace(const fs::path& claimFile, Stage stage) {
    fs::path temp = writeStaged(claimFile, stage, writeAll);
    if (::rename(temp.c_str(), claimFile.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        ::unlink(temp.c_str());
        throw ClaimError(claimFile, reason);
    }
}

std::optional<SessionClaim::Holder> SessionClaim::holder(const fs::path& dir) {
    auto bytes = platform::readFileBeneath(dir, fileName);
    if (!bytes) return std::nullopt;
    json root = platform::parseJson(*bytes);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    auto pid = root.find("pid");
    if (pid == root.end() || !pid->is_number_integer()) return std::nullopt;
    if (pid->is_number_unsigned()) {
        if (pid->get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
    } else {
        int64_t v = pid->get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    Holder h;
    h.pid = int32_t(pid->get<int64_t>());
    auto started = root.find("started");
    if (started != root.end() && started->is_string()) h.started = parseIsoDate(started->get<std::string>());
    auto stage = root.find("stage");
    h.stage = stage != root.end() && stage->is_string() ? stage->get<std::string>() : "transcribe";
    return h;
}

SessionClaim::State SessionClaim::state(const fs::path& dir) {
    fs::path file = claimFile(dir);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return {State::Kind::absent, {}, std::nullopt};
    if (auto h = holder(dir)) return {State::Kind::held, *h, std::nullopt};
    State s{State::Kind::unreadable, {}, std::nullopt};
    if (::stat(file.c_str(), &st) == 0)
        s.since = SystemTime(chr::duration_cast<SystemTime::duration>(chr::seconds(st.st_mtim.tv_sec) +
                                                                      chr::nanoseconds(st.st_mtim.tv_nsec)));
    return s;
}

bool SessionClaim::holderIsAlive(const Holder& holder) {
    if (!platform::processIsAlive(holder.pid)) return false;
    if (!holder.started) return true;
    // The claim's time has whole seconds and the boot time may be off by one;
    // a minute's margin also covers small corrections of the clock.
    constexpr auto margin = chr::seconds(60);
    auto started = platform::processStartTime(holder.pid);
    return !started || *started <= *holder.started + margin;
}

namespace {
bool youngerThanGrace(const std::optional<SystemTime>& since) {
    if (!since) return true;
    return chr::system_clock::now() - *since < SessionClaim::unreadableGrace;
}
}  // namespace

bool SessionClaim::isHeld(const fs::path& dir) {
    State s = state(dir);
    switch (s.kind) {
    case State::Kind::held: return holderIsAlive(s.holder);
    case State::Kind::unreadable: return youngerThanGrace(s.since);
    case State::Kind::absent: return false;
    }
    return false;
}

void SessionClaim::acquire(const fs::path& dir, Stage stage) {
    fs::path file = claimFile(dir);
    if (create(file, stage)) return;
    SessionLock::holding(dir, [&] {
        State s = state(dir);
        switch (s.kind) {
        case State::Kind::held:
            if (holderIsAlive(s.holder)) throw Busy(sessionName(dir), s.holder);
            replace(file, stage);
            appendSessionLog("reclaiming .transcribing.json from pid " + std::to_string(s.holder.pid) +
                                 ", which is no longer running",
                             dir);
            return;
        case State::Kind::unreadable:
            if (youngerThanGrace(s.since)) throw Busy(sessionName(dir), std::nullopt);
            replace(file, stage);
            appendSessionLog("reclaiming .transcribing.json, which could not be read and has not changed in over a minute",
                             dir);
            return;
        case State::Kind::absent:
            if (!create(file, stage)) throw Busy(sessionName(dir), holder(dir));
            return;
        }
    });
}

void SessionClaim::release(const fs::path& dir) {
    try {
        SessionLock::holding(dir, [&] {
            auto h = holder(dir);
            if (h && h->pid == int32_t(::getpid())) ::unlink(claimFile(dir).c_str());
        });
    } catch (const std::exception& e) {
        // Without the folder's lock the claim stays: it is this process's,
        // and goes stale when the process ends.
        appendSessionLog(std::string("couldn't release .transcribing.json: ") + e.what(), dir);
    }
}

}  // namespace scribwell
