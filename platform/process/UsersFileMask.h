#pragma once
// The programs the program starts (the file manager, a browser, the sound
// settings, the language models' command-line tools, the stop hook, a moved
// copy of itself) create files as the user would: with the file-creation
// mask the user started the program with, not the private one the program
// keeps for itself (platform/fs/FileModes.h).
//
// The mask belongs to the whole process, shared by its threads, and a child
// takes the one of the thread that starts it. So a child is started from a
// thread that first stops sharing the mask with the rest of the process and
// alone takes the user's: nothing the program creates meanwhile on its other
// threads is ever made with the user's mask. Where the system refuses a
// thread a mask of its own, the child starts with the private mask, and the
// refusal is logged: never the program's own files with the user's.
#include <functional>

namespace platform {

// Runs `start` (the call that starts a child) on a thread of its own, in
// the task context of its caller, and waits for it; what it throws is thrown
// here. Before the program made its files private there is nothing to set
// back, and `start` runs on the calling thread.
void withUsersFileMask(const std::function<void()>& start);

// The same on the calling thread, for a call that must stay on its thread
// (the toolkit's opener, which belongs to the window thread). The thread
// first takes a copy of the attributes it shares with the others (its mask,
// working folder and root) and keeps its own from then on, so the threads
// that shared them, those it started among them, never see the user's mask;
// its own mask is the private one again when this returns.
void withUsersFileMaskOnThisThread(const std::function<void()>& start);

}  // namespace platform
