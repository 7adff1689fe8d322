#pragma once
// The read-only view of the recordings root: which sub-folders are finished
// sessions, what is known about each, and how far its transcript, speaker
// names and summary have come. Nothing here writes, locks or fails loudly:
// whatever can't be read counts as missing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/SessionSettings.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"

namespace platform {
class OpenFolder;
}

namespace scribwell {

class SessionInventory {
public:
    struct Step {
        enum class Kind { failed, done, pending, deferred, off };
        Kind kind = Kind::pending;
        // `failed`: why; `deferred`: what it waits for, when that is the
        // user's to give (`forBackend`); else nothing.
        std::string reason;

        // A language-model step that waits for a back-end to be chosen.
        static constexpr const char* forBackend = "backend";

        static Step failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
        static Step done() { return {Kind::done, {}}; }
        static Step pending() { return {Kind::pending, {}}; }
        static Step deferred() { return {Kind::deferred, {}}; }
        static Step waitingForBackend() { return {Kind::deferred, forBackend}; }
        static Step off() { return {Kind::off, {}}; }
        bool waitsForBackend() const { return kind == Kind::deferred && reason == forBackend; }

        bool operator==(const Step& other) const {
            return kind == other.kind && ((kind != Kind::failed && kind != Kind::deferred) || reason == other.reason);
        }
        // The step's word in the interface language (no reason).
        std::string described() const;
        // The plain English word ("done", "pending", ...).
        std::string word() const;
    };

    struct NamedSpeakers {
        int named = 0;
        int total = 0;
        bool operator==(const NamedSpeakers&) const = default;
    };

    struct Item {
        std::filesystem::path dir;
        std::string name;
        std::optional<std::string> title;
        std::optional<SystemTime> started;
        std::optional<double> duration;  // seconds: its audio's length (MeetingAudio), else the record's
        std::optional<std::string> trigger;
        std::optional<std::string> engine;
        Step transcript;
        Step speakers;
        Step summary;
        std::optional<NamedSpeakers> namedSpeakers;
        int64_t sizeBytes = 0;
        bool hasAudio = false;
        std::optional<std::string> project;
        std::optional<std::string> signInNeeded;
        std::optional<std::string> origin;
        bool startedIsApproximate = false;
        std::vector<std::string> attendees;
        std::optional<std::string> calendarTitle;
        // The meeting's audio still waits for its archive (OwedArchive).
        bool archiveOwed = false;
        // Whether the folder is a meeting of ours (OurMeeting). One that is
        // not holds a record of the user's own: it is listed as it stands,
        // and nothing is done to it, so none of its steps is pending.
        bool ours = true;
        // Why the transcript step is not done, when a run failed (full detail only).
        std::optional<TranscriptionTrouble> transcriptTrouble;
        // A meeting that is not on the disk yet, as the recordings window
        // lists it from its folder's state (FolderState `waiting` or
        // `starting`): its record and the last of its audio are held in
        // memory until the disk takes them. Nothing in its folder is a
        // meeting's file until then, so nothing is done to it; once written
        // it is an item like any other. The inventory's own scan never
        // sets it.
        struct Unwritten {
            enum class Cause {
                room,      // the disk has no room: it is written once there is
                readOnly,  // the disk turned read-only: nothing more goes in until it can be written
            };
            Cause cause = Cause::room;
            bool recording = false;  // it is still being recorded (its start waits for room)
            bool operator==(const Unwritten&) const = default;
        };
        std::optional<Unwritten> unwritten;

        // "yyyy-MM-dd HH:mm" in the local time zone.
        static std::string stamp(SystemTime time);
        // Two lines for the command line, no final line break. The title
        // keeps to the first line whatever line breaks it holds, flattened
        // as "transcript.md" flattens it.
        std::string summaryLine() const;
        // "From phone" for the phone inbox's recordings.
        std::optional<std::string> originLabel() const;
    };

    struct Sample {
        std::string label;
        std::optional<std::string> name;
        std::optional<std::string> source;
        std::string first;
        std::string longest;
        int turns = 0;
    };

    // How much an item holds: everything, or what a listing prints (the
    // folder, its times, title, engine, steps and named speakers), which
    // leaves `sizeBytes` at 0 and `hasAudio` false.
    enum class Detail { full, listing };

    // Items of every session folder (a non-hidden folder, no link, whose
    // "meta.json" is a JSON object, the user's own too), newest folder name
    // first.
    // `leftRecording`, when given, is set to whether any folder holds a
    // recording's manifest (".recording.json"): one being recorded, or one a
    // recorder left behind, which the listing itself shows without another
    // look at every folder.
    static std::vector<Item> scan(const std::filesystem::path& root, Detail detail = Detail::full,
                                  bool* leftRecording = nullptr);
    static constexpr const char* recordingManifestName = ".recording.json";
    // The same items (in full) handed over in batches as they are read,
    // newest first: a small first batch soon, then ever larger ones.
    // `onBatch` runs on the scanning thread; answering false stops the scan.
    static void scan(const std::filesystem::path& root, const std::function<bool(std::vector<Item>&&)>& onBatch);
    // The folders to act on: non-hidden sub-folders holding a record of ours
    // (OurMeeting: never a link, nor a folder of the user's own), ascending
    // by name.
    static std::vector<std::filesystem::path> sessionFolders(const std::filesystem::path& root);
    // Nothing when "meta.json" isn't a JSON object, or `dir` is a link.
    // Files are read only from beneath the folder: one that a link leads out
    // of, or that is no regular file, counts as missing.
    static std::optional<Item> item(const std::filesystem::path& dir, const PostProcessingPolicy& policy);

    static std::vector<Sample> samples(const Transcript& transcript, const std::optional<SpeakerNameRecord>& names);
    static std::string opening(const Transcript& transcript, const std::optional<SpeakerNameRecord>& names,
                               int lines);

private:
    static std::optional<Item> makeItem(const platform::OpenFolder& folder, const PostProcessingPolicy& policy,
                                        const std::function<bool()>& transcriptionEnabled, Detail detail,
                                        const std::optional<std::string>& name);

public:
    // The distinct speaker labels of a transcript, in order of first appearance.
    static std::vector<std::string> orderedLabels(const Transcript& transcript);
};

}  // namespace scribwell
