#pragma once
// A read-only view of the recordings root for programs that talk to a
// language model: which meetings exist and in what state, one meeting's
// summary and transcript (in pages), and where words occur across all of
// them. Every answer is read afresh from disk; nothing is written, locked or
// claimed, and a file that can't be read, can't be decoded or lies outside
// its folder (through a symbolic link) counts as absent. The settings that
// decide which steps are off are read once per library value: make one for
// each question.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/SessionSettings.h"

namespace scribwell {

class MeetingLibrary {
public:
    struct Folder {
        std::filesystem::path dir;
        // The folder's own state (FolderState): `finished` once its record
        // parses; before, its manifest says whether its recorder still
        // records, has stopped and waits for room on the disk for the record
        // (`waiting`), or has ended before writing it (`interrupted`, as is a
        // folder that holds only a recording's tracks). A record that doesn't
        // parse without a manifest is `damaged`; a folder that can't be
        // looked into (another user's, say) `unreadable`. Never `none`.
        FolderState::Kind state = FolderState::Kind::finished;
        // `unreadable`: why (the system's word); `waiting` for what, when it
        // is not room (a disk that turned read-only).
        std::string reason;
        // Whether the folder is a meeting of ours (OurMeeting). A finished
        // folder that is not holds a record of the user's own: listed as it
        // stands, and nothing is ever made for it.
        bool ours = true;
        // The meeting's id: the folder's name.
        std::string id() const { return dir.filename().string(); }
    };

    class Problem : public std::runtime_error {
    public:
        enum class Kind { unknownMeeting, emptyQuery };
        static Problem unknownMeeting(const std::string& name);
        static Problem emptyQuery();
        Kind kind() const { return kind_; }

    private:
        Problem(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
        Kind kind_;
    };

    // The most characters an answer carries before it is cut.
    static constexpr size_t answerCap = 40000;

    explicit MeetingLibrary(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }

    // Every meeting, newest first (folder names descending).
    std::vector<Folder> folders() const;
    // One page of `folders()` and how many there are in all; only the
    // page's states are worked out.
    struct Page {
        size_t total = 0;
        std::vector<Folder> folders;
    };
    Page page(size_t offset, size_t limit) const;

    // By id or by the folder's full path; throws Problem::unknownMeeting.
    Folder folder(const std::string& name) const;
    // One meeting as listed (a JSON object).
    nlohmann::json described(const Folder& folder) const;
    // Throw Problem::unknownMeeting.
    std::string summary(const std::string& meeting) const;
    std::string transcript(const std::string& meeting, size_t offset, size_t limit) const;
    // {"query", "matches", "truncated", "note"?}; throws Problem::emptyQuery.
    nlohmann::json search(const std::string& query, size_t limit) const;

    // Why the root itself can't be read, or nothing.
    std::optional<std::string> obstacle() const;
    // The same when the root is there but can't be read (no permission, a
    // file where a folder belongs, an error of the disk): no answer about
    // its meetings can be given then. Nothing when the root is readable or
    // not there at all (nothing was recorded yet).
    std::optional<std::string> unreadable() const;
    // The file's text (bad bytes replaced) when it is a regular file beneath `dir`.
    std::optional<std::string> text(const std::string& name, const std::filesystem::path& dir) const;
    // At most `answerCap` characters, then a notice of the cut.
    static std::string capped(const std::string& text);

private:
    struct Entry {
        std::filesystem::path dir;
        bool closed = false;  // can't be looked into
        std::string name;
    };
    std::vector<Entry> entries() const;
    Folder folderOf(const Entry& entry) const;
    Entry entryNamed(const std::string& name) const;
    // "meta.json" parsed (any JSON value), when it is a regular file beneath its folder.
    std::optional<nlohmann::json> record(const std::filesystem::path& dir) const;
    // "speakers.json" decoded, when it is a regular file beneath its folder.
    std::optional<SpeakerNameRecord> speakers(const std::filesystem::path& dir) const;
    std::optional<nlohmann::json> manifest(const std::filesystem::path& dir) const;
    bool hasStaleSummary(const std::filesystem::path& dir) const;
    std::optional<SessionInventory::Item> item(const std::filesystem::path& dir) const;
    const PostProcessingPolicy& policy() const;
    // Hands each hit of the meeting in the root's folder `name` (the root held
    // open as `root`) to `take` in order until it answers false; false when
    // it was stopped. A folder that is not a meeting has no hits.
    bool hits(const std::vector<std::string>& words, const std::string& name, const platform::OpenFolder& root,
              const std::function<bool(nlohmann::json&&)>& take) const;

    std::filesystem::path root_;
    mutable std::optional<PostProcessingPolicy> policy_;
};

}  // namespace scribwell
