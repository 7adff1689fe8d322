#pragma once
// Who may see what the program keeps: its owner alone. Every folder and file
// the program makes (meetings, transcripts, keys, settings, logs, scratch,
// locks) takes its mode from here, and so does whatever a library creates on
// the program's behalf without a mode of its own, through the process's
// file-creation mask.
#include <sys/types.h>

namespace platform {

inline constexpr mode_t privateFolderMode = 0700;
inline constexpr mode_t privateFileMode = 0600;

// Sets the process's file-creation mask so that nothing it creates is open
// to the group or to others, whoever creates it first: the toolkit's
// settings store, a library's cache, a folder made with a default mode.
// Called first thing by the executable; programs it starts inherit the mask.
void keepNewFilesPrivate();

}  // namespace platform
