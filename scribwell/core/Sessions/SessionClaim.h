#pragma once
// The cross-process claim of a session folder, ".transcribing.json": a
// process that transcribes a session or finishes it (names, summary, hook,
// delivery) takes the claim first and gives it back when done. A claim of a
// live process is respected; one whose process died is taken over, and one
// that can't be read only after it has not changed for 60 seconds.
//
// Only a meeting of this program's (OurMeeting) is claimed: the folder is
// opened once under its own name (never through a link there), judged, and
// the claim written, read, replaced and removed through that folder alone,
// whatever comes to stand under its name meanwhile.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionLock.h"

namespace scribwell {

class SessionClaim {
public:
    enum class Stage { transcribe, finish };

    struct Holder {
        int32_t pid = 0;
        std::optional<SystemTime> started;
        std::string stage;  // as read; anything but "finish" counts as transcribing
        bool operator==(const Holder&) const = default;
    };

    struct State {
        enum class Kind { held, unreadable, absent };
        Kind kind = Kind::absent;
        Holder holder;                   // `held`
        std::optional<SystemTime> since;  // `unreadable`: the file's modification time
    };

    // The claim is taken by a live process (or can't be read and is still young).
    class Busy : public std::runtime_error {
    public:
        Busy(std::string session, std::optional<Holder> holder);
        const std::string& session() const { return session_; }
        const std::optional<Holder>& holder() const { return holder_; }
        // For logs and the command line.
        const std::string& description() const { return description_; }
        // For the interface, in the interface language.
        std::string described() const;
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        std::string session_;
        std::optional<Holder> holder_;
        std::string description_;
    };

    // The claim file can't be written: "can't write <claim file>: <reason>".
    // `notOurs`: what stands under the meeting's name now is no meeting of
    // ours (a link, or a folder of the user's put there), so nothing is to
    // be done there at all.
    class ClaimError : public std::runtime_error {
    public:
        enum class Kind { cannotWrite, notOurs };
        ClaimError(std::filesystem::path file, std::string reason, Kind kind = Kind::cannotWrite);
        Kind kind() const { return kind_; }
        const std::filesystem::path& file() const { return file_; }
        const std::string& reason() const { return reason_; }

    private:
        std::filesystem::path file_;
        std::string reason_;
        Kind kind_;
    };

    // Writes the given bytes to an open descriptor; throws on failure.
    using WriteFunction = std::function<void(int fd, std::string_view bytes)>;
    static void writeAll(int fd, std::string_view bytes);

    static constexpr const char* fileName = ".transcribing.json";
    static std::filesystem::path claimFile(const std::filesystem::path& dir) { return dir / fileName; }

    static State state(const std::filesystem::path& dir);
    static State state(const platform::OpenFolder& folder);
    static std::optional<Holder> holder(const std::filesystem::path& dir);
    static std::optional<Holder> holder(const platform::OpenFolder& folder);
    static bool isHeld(const std::filesystem::path& dir);

    // True when this call created the claim, false when one already existed.
    // Throws ClaimError, also when the folder is no meeting of ours.
    static bool create(const std::filesystem::path& claimFile, Stage stage, const WriteFunction& write = writeAll);
    // On return this process holds the claim. Throws Busy or ClaimError
    // (also when the folder is no meeting of ours).
    static void acquire(const std::filesystem::path& dir, Stage stage);
    // The same for a meeting's folder already open; it is judged again here.
    static void acquire(const platform::OpenFolder& folder, Stage stage);
    // Judges the folder at `dir` (its own name never followed as a link)
    // and claims it: the meeting judged, to act on through the folder held
    // until the last write. Throws Busy or ClaimError (notOurs when it is
    // no meeting of ours).
    static OurMeeting take(const std::filesystem::path& dir, Stage stage);
    static void acquire(const OurMeeting& meeting, Stage stage) { acquire(meeting.folder(), stage); }
    // Gives back this process's claim; leaves any other alone. Never fails.
    static void release(const std::filesystem::path& dir);
    static void release(const platform::OpenFolder& folder);
    static void release(const OurMeeting& meeting) { release(meeting.folder()); }

    // Whether the holder's process runs and is still the one that wrote the
    // claim: a process that started after the claim was written only reuses
    // its pid (after the holder died, or across a restart of the computer).
    static bool holderIsAlive(const Holder& holder);
    // The claim bytes for a stage, as this process writes them.
    static std::string payload(Stage stage);

    // The age from which an unreadable claim may be taken over.
    static constexpr std::chrono::seconds unreadableGrace{60};

private:
    // Writes the claim under a temporary name in the folder; returns that name.
    static std::string writeStaged(const platform::OpenFolder& folder, const std::filesystem::path& claimFile,
                                   Stage stage, const WriteFunction& write);
    // The claim `claimFile` names (its folder's own file) made in `folder`,
    // judged to be a meeting of ours first.
    static bool create(const platform::OpenFolder& folder, const std::filesystem::path& claimFile, Stage stage,
                       const WriteFunction& write);
    static void replace(const platform::OpenFolder& folder, const std::filesystem::path& claimFile, Stage stage);
};

}  // namespace scribwell
