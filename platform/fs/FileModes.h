#pragma once
// Who may see what the program keeps: its owner alone. Every folder and file
// the program makes (meetings, transcripts, keys, settings, logs, scratch,
// locks) takes its mode from here, and so does whatever a library creates on
// the program's behalf without a mode of its own, through the process's
// file-creation mask.
#include <sys/types.h>

#include <optional>

namespace platform {

inline constexpr mode_t privateFolderMode = 0700;
inline constexpr mode_t privateFileMode = 0600;

// Sets the process's file-creation mask so that nothing it creates is open
// to the group or to others, whoever creates it first: the toolkit's
// settings store, a library's cache, a folder made with a default mode.
// Called first thing by the executable. The mask it replaces, the user's
// own, is kept for the programs the program starts (usersFileMask).
void keepNewFilesPrivate();

// The file-creation mask the user started the program with, as the first
// call of keepNewFilesPrivate found it; nothing before that call, while the
// process's mask is still the user's.
std::optional<mode_t> usersFileMask();

}  // namespace platform
