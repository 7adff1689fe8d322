/*
 * Stores dictation records as JSON lines and recordings as sample files beside them, linked by the
 * file name in a record's audio member. append(), recognised() and clear() take the lock before
 * they touch the history; all() reads without it and relies on rewrites replacing the file in one
 * step. keepAudio() returns the name for a record to carry; recognised() later finds the line by
 * that name, updates it and deletes the recording. Names read back pass through audioFile() before
 * a recording is opened or deleted.
 */
#include "scribwell/core/Dictation/DictationHistory.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Dictation/DictationFolder.h"
#include "scribwell/core/Sessions/Uuid.h"

namespace fs = std::filesystem;

namespace scribwell {
namespace {

constexpr size_t historySizeLimit = size_t(64) << 20;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw platform::FileError(what + " " + path.string() + ": " + std::strerror(error), error);
}

std::string isoDate(std::chrono::sys_seconds date) {
    const std::time_t t = date.time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<std::chrono::sys_seconds> parseDate(const std::string& s) {
    // Only the exact layout isoDate() writes gets through: twenty characters, with digits at the
    // fourteen places that aren't separators. Checking them first means the stoi calls below can't
    // throw or take a sign or a space.
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
        return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(s.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(s.substr(8, 2));
    tm.tm_hour = std::stoi(s.substr(11, 2));
    tm.tm_min = std::stoi(s.substr(14, 2));
    tm.tm_sec = std::stoi(s.substr(17, 2));
    // Second 60 is let in for a leap second; timegm carries it over, so 23:59:60 becomes 00:00:00
    // of the next day.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(timegm(&tm)));
}

// A last line without a line feed still counts, and empty lines are dropped: "a\n\nb" gives "a"
// and "b".
std::vector<std::string> lines(const std::string& bytes) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        if (end > start) out.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A name that stays inside the recordings folder: one component, no dot
// names, no separators.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() <= 255;
}

// An exclusive lock between processes on "history.lock" beside the history.
// Its holders keep it for one append or rewrite; a second copy holding it
// longer than a second (the history window clears from the window thread)
// makes the change fail with platform::LockTimeout instead of a stall.
platform::FileLock historyLock(const fs::path& file) {
    platform::createDirectories(file.parent_path(), platform::privateFolderMode);
    return platform::FileLock::onFile(file.parent_path() / "history.lock",
                                      platform::LockWait::atMost(std::chrono::seconds(1)));
}

std::string readWhole(const fs::path& file) {
    auto read = platform::readRegularFile(file, historySizeLimit);
    if (!read) fail("could not read", file, read.errorNumber ? read.errorNumber : EIO);
    return std::move(*read.bytes);
}

void rewrite(const fs::path& file, const std::string& bytes) {
    platform::writeAtomicallyBeneath(file.parent_path(), file.filename().string(), bytes,
                                     {.newFileMode = platform::privateFileMode, .keepExistingMode = false});
}

}  // namespace

std::string DictationRecord::encoded() const {
    nlohmann::json j{{"date", isoDate(date)}, {"text", text},     {"seconds", seconds},
                     {"latencyMS", latencyMS}, {"engine", engine}, {"pasted", pasted}};
    if (app) j["app"] = *app;
    if (audio) j["audio"] = *audio;
    if (raw) j["raw"] = *raw;
    // Line feeds inside the text are escaped, so a record stays on one line, which lines() depends
    // on. Invalid UTF-8 becomes the replacement character; the default handler would throw and
    // lose the record.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<DictationRecord> DictationRecord::decoded(const std::string& line) {
    const auto j = platform::parseJson(line);
    if (!j.is_object()) return std::nullopt;
    auto str = [&](const char* key) -> const nlohmann::json* {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? &*it : nullptr;
    };
    // An optional member: absent or null gives nothing; another type spoils the line.
    bool bad = false;
    auto optional = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) bad = true;
        return bad ? std::nullopt : std::optional(it->get<std::string>());
    };
    const auto* date = str("date");
    const auto* text = str("text");
    const auto* engine = str("engine");
    auto seconds = j.find("seconds");
    auto latency = j.find("latencyMS");
    auto pasted = j.find("pasted");
    if (!date || !text || !engine || seconds == j.end() || !seconds->is_number() || latency == j.end() ||
        !latency->is_number_integer() || pasted == j.end() || !pasted->is_boolean())
        return std::nullopt;
    auto when = parseDate(date->get<std::string>());
    if (!when) return std::nullopt;
    DictationRecord r;
    r.date = *when;
    r.text = text->get<std::string>();
    r.engine = engine->get<std::string>();
    r.seconds = seconds->get<double>();
    r.latencyMS = latency->get<int64_t>();
    r.pasted = pasted->get<bool>();
    r.app = optional("app");
    r.audio = optional("audio");
    r.raw = optional("raw");
    if (bad) return std::nullopt;
    return r;
}

fs::path DictationHistory::defaultFile() { return DictationFolder::path() / "history.jsonl"; }

std::optional<fs::path> DictationHistory::audioFile(const DictationRecord& record) const {
    if (!record.audio || !isPlainName(*record.audio)) return std::nullopt;
    return audioFolder() / *record.audio;
}

void DictationHistory::append(const DictationRecord& record) const {
    const std::string line = record.encoded() + "\n";
    // The file is opened only once the lock is held: a rewrite by another process replaces the
    // file, and a handle opened earlier would append to the replaced one.
    const auto lock = historyLock(file);
    platform::OpenFile history =
        platform::OpenFolder(file.parent_path()).openForWriting(file.filename().string(), platform::OpenFolder::Write::append);
    if (!history) throw platform::FileError("could not open " + file.string() + ": " + history.reason(), history.errorNumber());
    if (int err = history.writeAll(line)) fail("could not write", file, err);
    // Trim.
    const auto now = history.statusNow();
    if (!now) fail("could not read the size of", file, EIO);
    const struct stat& st = *now;
    // The smallest encoded record is longer than 64 bytes, so with a limit of 2000 a file of up to
    // 128,000 bytes can't hold more than 2000 of them and needn't be read.
    if (uint64_t(st.st_size) <= uint64_t(limit) * 64) return;
    auto all = lines(readWhole(file));
    // A quarter of slack keeps rewrites rare: with a limit of 2000, nothing happens up to 2500
    // lines; the 2501st cuts the file to the newest 2000, and the next cut is 501 appends away.
    if (all.size() <= size_t(limit + limit / 4)) return;
    std::string kept;
    for (size_t i = all.size() - size_t(limit); i < all.size(); ++i) kept += all[i] + "\n";
    rewrite(file, kept);
}

std::vector<DictationRecord> DictationHistory::all() const {
    auto read = platform::readRegularFile(file, historySizeLimit);
    if (!read) return {};
    auto all = lines(*read.bytes);
    std::vector<DictationRecord> out;
    // Newest first is the reverse of the order in the file, not a sort by date. A line that
    // doesn't decode is skipped, so one damaged line hides no other.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (auto r = DictationRecord::decoded(*it)) out.push_back(std::move(*r));
    return out;
}

std::string DictationHistory::keepAudio(const std::vector<float>& samples) const {
    const auto folder = audioFolder();
    platform::createDirectories(folder, platform::privateFolderMode);
    const std::string name = newUuidText() + ".pcm";
    const auto path = folder / name;
    std::string bytes(samples.size() * 4, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        // Written byte by byte, lowest first, whatever the machine's order: 1.0f is 0x3f800000 and
        // is stored as 00 00 80 3f.
        auto v = std::bit_cast<uint32_t>(samples[i]);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + size_t(b)] = char((v >> (8 * b)) & 0xff);
    }
    const platform::OpenFolder recordings(folder);
    platform::OpenFile kept = recordings.openForWriting(name, platform::OpenFolder::Write::createNew);
    if (!kept) throw platform::FileError("could not create " + path.string() + ": " + kept.reason(), kept.errorNumber());
    if (int err = kept.writeAll(bytes)) {
        // Let go of the handle, then remove the partial file, so it isn't counted or read as a
        // recording. err was taken before, so the cleanup can't change what is reported.
        kept = platform::OpenFile();
        recordings.remove(name);
        fail("could not write", path, err);
    }
    // Keep the newest `audioLimit` recordings; unreadable dates count as oldest.
    std::error_code ec;
    std::vector<std::pair<fs::path, std::optional<fs::file_time_type>>> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code e;
        auto t = entry.last_write_time(e);
        files.emplace_back(entry.path(), e ? std::nullopt : std::optional(t));
    }
    // Newest first, undated last. Two undated files compare as equal, because the first test
    // answers false in both directions; std::stable_sort needs such a consistent ordering.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        if (!a.second) return false;
        if (!b.second) return true;
        return *a.second > *b.second;
    });
    // With 12 files and a limit of 10, the files at 10 and 11 go. A negative limit counts as 0,
    // which spares only the recording just written.
    for (size_t i = size_t(std::max(audioLimit, 0)); i < files.size(); ++i) {
        // The one just written stays even when the clock disagrees with the file system.
        if (files[i].first.filename() == name) continue;
        fs::remove(files[i].first, ec);
    }
    return name;
}

namespace {
// The most a kept recording may hold: far more than a dictation lasts.
constexpr size_t audioSizeLimit = size_t(1) << 30;
}  // namespace

bool DictationHistory::hasAudio(const DictationRecord& record) const {
    // What `audioSamples` would read: a regular file beneath the recordings folder.
    return audioFile(record) && platform::openBeneath(audioFolder(), *record.audio, audioSizeLimit);
}

std::optional<std::vector<float>> DictationHistory::audioSamples(const DictationRecord& record) const {
    if (!audioFile(record)) return std::nullopt;
    auto bytes = platform::readFileBeneath(audioFolder(), *record.audio, audioSizeLimit);
    if (!bytes) return std::nullopt;
    // Whole samples only: 10 bytes give 2 samples and the last 2 bytes are ignored. An empty file
    // gives an empty list, not nullopt.
    std::vector<float> out(bytes->size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= uint32_t(uint8_t((*bytes)[i * 4 + size_t(b)])) << (8 * b);
        out[i] = std::bit_cast<float>(v);
    }
    return out;
}

void DictationHistory::recognised(const DictationRecord& record, const std::string& text,
                                  const std::optional<std::string>& raw, const std::string& engine) const {
    // Without a name there is nothing to match by: two empty optionals compare equal, so the test
    // below would pick every record that has no recording.
    if (!record.audio) return;
    const auto lock = historyLock(file);
    std::string out;
    for (auto& line : lines(readWhole(file))) {
        auto stored = DictationRecord::decoded(line);
        if (stored && stored->audio == record.audio) {
            // Starts from the stored record, so date, app, seconds and latency stay as they were
            // appended. Clearing audio means a second call finds no match.
            DictationRecord r = *stored;
            r.text = text;
            r.raw = raw;
            r.engine = engine;
            r.pasted = false;
            r.audio.reset();
            out += r.encoded() + "\n";
        } else {
            out += line + "\n";
        }
    }
    rewrite(file, out);
    // Deleted only after the rewrite has succeeded: if that throws, the recording is still there
    // to be recognised again. A failed deletion is ignored.
    if (auto path = audioFile(record)) {
        std::error_code ec;
        fs::remove(*path, ec);
    }
}

void DictationHistory::clear() const {
    std::error_code ec;
    // historyLock() would create the folder, so this return keeps clearing a history that was
    // never written from leaving one behind.
    if (!fs::exists(file.parent_path(), ec)) return;
    const auto lock = historyLock(file);
    const auto folder = audioFolder();
    // symlink_status looks at a link itself, so a dangling link is removed too, and remove_all
    // deletes the link, not what it points to.
    if (fs::exists(fs::symlink_status(folder, ec))) fs::remove_all(folder);
    if (fs::exists(fs::symlink_status(file, ec))) fs::remove(file);
}

}  // namespace scribwell
