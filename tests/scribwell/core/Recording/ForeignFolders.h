#pragma once
// Folders of a user's own that a reader of file names alone would take for
// recordings, and what a folder holds, to tell that nothing in it changed.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace foreigntest {

// Makes, under `parent`, folders of the user's own, none holding a record of
// the program's or its manifest: empty tracks beside a list, random bytes
// named as a track, photos beside an empty track, one named and filled like
// a meeting (audio in both tracks, notes), and ones with a "meta.json" of
// their own beside a track or data: an object of other keys, an array, a
// title with a start that is no time. And a link among them to a folder
// beside `parent` ("<parent's name> elsewhere/Old recording") that holds a
// recording's manifest whose process is long gone, a track with audio and
// the user's notes. Their names, in name order.
std::vector<std::string> makeForeignFolders(const std::filesystem::path& parent);

// Everything in `dir`, the folder itself included: each entry's path
// relative to it, with its kind, mode, modification time and, for a file,
// its size and a digest of its bytes.
using Contents = std::map<std::string, std::string>;
Contents contentsOf(const std::filesystem::path& dir);

// Moves the meeting at `dir` aside to `moved` and puts the user's folder
// `user` under its name: a link to it, or the folder itself. What a folder
// judged before the swap must then be acted through, and `user` (or `dir`,
// where the folder itself went) must keep what it holds.
void swapIn(const std::filesystem::path& dir, const std::filesystem::path& user, const std::filesystem::path& moved, bool link);

// The contents of each named folder under `parent`.
std::map<std::string, Contents> contentsOf(const std::filesystem::path& parent, const std::vector<std::string>& names);

}  // namespace foreigntest
