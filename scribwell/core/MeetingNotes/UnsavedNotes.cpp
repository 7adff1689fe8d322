#include "scribwell/core/MeetingNotes/UnsavedNotes.h"

#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {
namespace fs = std::filesystem;

void UnsavedNotes::saveNotes(const std::string& text, const fs::path& dir) {
    notes_[dir] = text;
    retry();
}

void UnsavedNotes::addMark(int64_t ms, const fs::path& dir) {
    marks_[dir].push_back(ms);
    retry();
}

bool UnsavedNotes::retry() {
    std::optional<std::string> failure;
    for (auto it = notes_.begin(); it != notes_.end();) {
        if (auto why = MeetingNotes::writeNotes(it->second, it->first)) {
            failure = std::move(why);
            ++it;
        } else {
            it = notes_.erase(it);
        }
    }
    for (auto it = marks_.begin(); it != marks_.end();) {
        if (auto why = MeetingNotes::addMarks(it->second, it->first)) {
            if (!failure) failure = std::move(why);
            ++it;
        } else {
            it = marks_.erase(it);
        }
    }
    if (failure) {
        failed(*failure);
        return false;
    }
    told_ = false;
    return true;
}

std::optional<std::string> UnsavedNotes::notes(const fs::path& dir) const {
    auto it = notes_.find(dir);
    if (it == notes_.end()) return std::nullopt;
    return it->second;
}

void UnsavedNotes::failed(const std::string& why) {
    if (told_) return;
    told_ = true;
    postUserNotice({localised("Vesk \u2014 your notes are not saved yet", "Vesky \u2014 заметки пока не сохранены"),
                    localised("Your notes and marks could not be written (" + why +
                                  "). Vesk keeps them and writes them with your next change and when the recording "
                                  "stops.",
                              "Заметки и отметки не удалось записать (" + why +
                                  "). Vesky держит их и запишет при следующем изменении и по окончании записи."),
                    std::nullopt, std::string("scribwell.notes.unsaved")});
}

}  // namespace scribwell
