/*
 * Runs a program as a child with an environment built from nothing, and gathers its output and
 * exit status. A caller makes the environment, then either lets run() do the whole job, or keeps
 * its own QProcess, watches its standard error with waitForError() and finishes with collect(). A
 * separate check lists files and folders whose permissions are too wide.
 */
#include "Child.h"

#include "scribwell/core/Config/Home.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

namespace apptest {

std::filesystem::path executable() { return SCRIBWELL_EXE; }

// Starts empty, so a variable such as DISPLAY reaches the child only if it is inserted here or by
// the caller.
QProcessEnvironment environmentFor(const std::filesystem::path& home) {
    QProcessEnvironment environment;
    auto system = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", system.value("PATH"));
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("LANG", "C.UTF-8");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.string()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", system.value("DBUS_SESSION_BUS_ADDRESS"));
    // Where the build left the program's libraries: a copy of the executable
    // placed elsewhere (as an installed one) is told, as a developer could
    // tell an installed copy.
    if (system.contains("SCRIBWELL_LIBRARY_FOLDER"))
        environment.insert("SCRIBWELL_LIBRARY_FOLDER", system.value("SCRIBWELL_LIBRARY_FOLDER"));
    // No local model server of the machine: a test that wants one names its own.
    environment.insert("SCRIBWELL_OLLAMA_URL", QString::fromLatin1(scribwell::Home::closedAddress));
    return environment;
}

Outcome run(const QStringList& arguments, const QProcessEnvironment& environment, const std::filesystem::path& program,
            int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(program.string()), arguments);
    Outcome outcome;
    // A program that did not start, like one that runs out of time below, leaves the default
    // outcome: status -1 and no text.
    if (!process.waitForStarted(timeoutMs)) return outcome;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed child to be gone before `process` is destroyed.
        process.waitForFinished();
        return outcome;
    }
    return collect(process);
}

Outcome collect(QProcess& process) {
    Outcome outcome;
    outcome.out = process.readAllStandardOutput().toStdString();
    outcome.err = process.readAllStandardError().toStdString();
    // The exit code means something only after a normal exit, so a crash is told apart as -1.
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return outcome;
}

// `collected` keeps growing across calls: text that arrived earlier is found at once, and text
// split between two reads is still matched.
bool waitForError(QProcess& process, std::string& collected, const std::string& text, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (collected.find(text) == std::string::npos) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning) return false;
        // Waits in short slices so that the time limit and the child's state are looked at again
        // about every 100 ms.
        process.waitForReadyRead(100);
        collected += process.readAllStandardError().toStdString();
    }
    return true;
}

std::vector<std::string> notPrivate(const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        // Links are not followed: a symbolic link is neither folder nor regular file here and is
        // passed over.
        const auto status = it->symlink_status();
        // The mask keeps the set-id and sticky bits too, so a folder with mode 1700 is listed.
        const auto mode = static_cast<unsigned>(status.permissions()) & 07777;
        const bool folder = status.type() == fs::file_type::directory;
        if (!folder && status.type() != fs::file_type::regular) continue;
        if (mode == (folder ? 0700u : 0600u)) continue;
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        found.push_back(fs::relative(it->path(), top).string() + " " + octal);
    }
    // Directory order is unspecified; sorting makes the result comparable.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace apptest
