#include "ForeignFolders.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "platform/media/TrackFile.h"

namespace fs = std::filesystem;

namespace foreigntest {
namespace {

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// A second of a tone, as a recorder writes its track.
void writeAudio(const fs::path& file) {
    auto track = platform::TrackFile::create(file, {48000, 1, 16}, {platform::TrackFormat::Samples::float32, 48000, 1, false});
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 24) % 2 ? 0.25f : -0.25f;
    const void* buffers[] = {samples.data()};
    track->write(buffers, static_cast<uint32_t>(samples.size()));
    track->close();
}

std::string describe(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "gone";
    std::ostringstream text;
    text << std::oct << (st.st_mode & 07777) << std::dec << " modified " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (S_ISDIR(st.st_mode)) return "folder " + text.str();
    if (!S_ISREG(st.st_mode)) return "other " + text.str();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text << " " << st.st_size << " bytes, digest " << std::hash<std::string>{}(bytes.str());
    return "file " + text.str();
}

}  // namespace

std::vector<std::string> makeForeignFolders(const fs::path& parent) {
    write(parent / "To do" / "mic.caf", "");
    write(parent / "To do" / "todo.txt", "");
    write(parent / "Lists" / "system.caf", randomBytes(5000, 1));
    write(parent / "Lists" / "list.txt", "milk\nbread\n");
    write(parent / "Holiday photos" / "IMG_0001.jpg", randomBytes(3000, 2));
    write(parent / "Holiday photos" / "IMG_0002.jpg", randomBytes(3000, 3));
    write(parent / "Holiday photos" / "mic.caf", "");
    // Named as the recorder names its folders, with audio in both tracks.
    const fs::path meeting = parent / "2026.01.03-1000 Plan";
    fs::create_directories(meeting);
    writeAudio(meeting / "mic.caf");
    writeAudio(meeting / "system.caf");
    write(meeting / "notes.md", "# Plan\n- agenda\n");

    // Records of the user's own, each beside what a reader of names alone
    // would take for a meeting's files.
    write(parent / "2026.01.05-0900 Survey" / "meta.json", R"({"project": "survey", "rows": 120})");
    write(parent / "2026.01.05-0900 Survey" / "data.csv", "id,answer\n1,yes\n2,no\n");
    write(parent / "2026.01.06-0900 Export" / "meta.json", R"([{"id": 1}, {"id": 2}])");
    writeAudio(parent / "2026.01.06-0900 Export" / "system.caf");
    write(parent / "2026.01.07-0900 Budget" / "meta.json",
          R"({"title": "Budget", "started": "last Tuesday", "files": {"mic": "mic.caf"}})");
    writeAudio(parent / "2026.01.07-0900 Budget" / "mic.caf");

    // A link to a folder elsewhere that holds what a recording killed long
    // ago would have left.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path elsewhere = parent.parent_path() / (parent.filename().string() + " elsewhere") / "Old recording";
    write(elsewhere / ".recording.json",
          R"({"started": "2025-06-01T09:00:00Z", "files": {"mic": "mic.caf", "system": "system.caf"}, "pid": )" +
              std::to_string(gone) + "}");
    writeAudio(elsewhere / "mic.caf");
    write(elsewhere / "notes.txt", "mine\n");
    fs::create_symlink(elsewhere, parent / "2026.01.02-0900 Linked");

    return {"2026.01.02-0900 Linked", "2026.01.03-1000 Plan", "2026.01.05-0900 Survey", "2026.01.06-0900 Export",
            "2026.01.07-0900 Budget", "Holiday photos", "Lists", "To do"};
}

Contents contentsOf(const fs::path& dir) {
    Contents contents{{".", describe(dir)}};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        contents[fs::relative(it->path(), dir).string()] = describe(it->path());
    if (ec) contents["(listing)"] = ec.message();
    return contents;
}

std::map<std::string, Contents> contentsOf(const fs::path& parent, const std::vector<std::string>& names) {
    std::map<std::string, Contents> all;
    for (const auto& name : names) all[name] = contentsOf(parent / name);
    return all;
}

void swapIn(const std::filesystem::path& dir, const std::filesystem::path& user, const std::filesystem::path& moved, bool link) {
    std::filesystem::rename(dir, moved);
    if (link)
        std::filesystem::create_directory_symlink(user, dir);
    else
        std::filesystem::rename(user, dir);
}

}  // namespace foreigntest
