#pragma once
// What the user typed or marked during a meeting, until it is on disk. A
// write of the notes or of marks that fails keeps them here; the user is told
// once (again only after a later write succeeded and another failed), and
// every later change, and the end of the recording, writes all that waits.
// Nothing typed is let go before it is written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

class UnsavedNotes {
public:
    // Saves the folder's notes as typed (blank notes remove the file), then
    // whatever else waits.
    void saveNotes(const std::string& text, const std::filesystem::path& dir);
    // Adds a mark to the folder's marks, then writes whatever else waits.
    void addMark(int64_t ms, const std::filesystem::path& dir);
    // Writes whatever waits; true when nothing waits any more.
    bool retry();

    // The notes of the folder not yet written, if any.
    std::optional<std::string> notes(const std::filesystem::path& dir) const;
    bool waiting() const { return !notes_.empty() || !marks_.empty(); }

private:
    void failed(const std::string& why);

    std::map<std::filesystem::path, std::string> notes_;
    std::map<std::filesystem::path, std::vector<int64_t>> marks_;
    bool told_ = false;
};

}  // namespace scribwell
