#pragma once
// The user's dictation corrections in "dictionary.json": a JSON array of
// {"heard", "written"} objects, newest first. Nothing is cached; every
// reader reads the file afresh, and a missing or undecodable file reads as
// an empty dictionary.
#include <filesystem>
#include <string>
#include <vector>

#include "scribwell/core/Dictation/DictationReplacer.h"

namespace scribwell {

struct DictationDictionary {
    std::filesystem::path file;

    // "dictionary.json" in the dictation folder of the current home.
    static std::filesystem::path defaultFile();
    // Posted on the default notification centre after every save.
    static constexpr const char* changed = "scribwell.dictation.dictionaryChanged";

    // The stored list; empty for a missing, unreadable or undecodable file.
    std::vector<DictationReplacement> entries() const;

    // Replaces the file with the list (0600, atomically) and posts `changed`.
    // A file that exists but can't be decoded is first moved aside, so what
    // it held is never overwritten. Throws platform::FileError or
    // std::filesystem::filesystem_error.
    void save(const std::vector<DictationReplacement>& list) const;

    // Puts the entry first, dropping stored entries whose heard text folds
    // to the same words.
    void add(const DictationReplacement& entry) const;
};

}  // namespace scribwell
