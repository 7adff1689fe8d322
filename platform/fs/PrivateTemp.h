#pragma once
// A private scratch folder for meeting audio and text: /tmp is shared, so
// the folder is 0700 and every file in it 0600, created exclusively.
//
// Each process works in a folder of its own inside the user's scratch
// folder, locked for as long as the process lives. A process that was killed
// leaves its request bodies and audio copies behind; the next process to use
// the scratch folder removes every folder whose lock nobody holds any more.
#include <filesystem>
#include <string>

namespace platform {

class PrivateTemp {
public:
    // The folder for this process: "run-XXXXXX" inside "$XDG_RUNTIME_DIR/scribwell"
    // when that is usable, else inside "<tmp>/scribwell-<uid>". Both are
    // created 0700 and checked to be real folders owned by this user with no
    // access for others.
    static std::filesystem::path directory();

    // The user's scratch folder that holds the folder of each process, as
    // `directory` would use it now (neither made nor checked): the place to
    // name when `directory` fails.
    static std::filesystem::path sharedFolder();

    // A new empty file "<prefix>XXXXXX<suffix>" in the folder, mode 0600.
    static std::filesystem::path createFile(const std::string& prefix, const std::string& suffix = {});

    // A new folder in it, mode 0700.
    static std::filesystem::path createDirectory(const std::string& prefix);

    // Whether `dir` is a folder (not a link to one) of this user that no one
    // else may enter.
    static bool isPrivateFolder(const std::filesystem::path& dir);
};

}  // namespace platform
