#pragma once
// Runs the real `scribwell` executable as a child process.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

namespace apptest {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The executable under test.
std::filesystem::path executable();

// A clean environment: the given home, the test's private bus, offscreen Qt,
// and a closed port for the local model server.
QProcessEnvironment environmentFor(const std::filesystem::path& home);

// Runs to the end (at most `timeoutMs`).
Outcome run(const QStringList& arguments, const QProcessEnvironment& environment,
            const std::filesystem::path& program = executable(), int timeoutMs = 15000);

// What a finished child printed and its exit status (-1 when it crashed).
Outcome collect(QProcess& process);

// Reads the child's standard error until it holds `text`; false on time-out or exit.
bool waitForError(QProcess& process, std::string& collected, const std::string& text, int timeoutMs = 10000);

// Everything below `top` that someone besides its owner may reach: a folder
// not 0700 or a file not 0600, each as "<relative path> <octal mode>".
std::vector<std::string> notPrivate(const std::filesystem::path& top);

}  // namespace apptest
