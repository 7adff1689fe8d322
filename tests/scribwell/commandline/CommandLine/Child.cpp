#include "Child.h"

#include <QElapsedTimer>

namespace apptest {

std::filesystem::path executable() { return SCRIBWELL_EXE; }

QProcessEnvironment environmentFor(const std::filesystem::path& home) {
    QProcessEnvironment environment;
    auto system = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", system.value("PATH"));
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("LANG", "C.UTF-8");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.string()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", system.value("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

Outcome run(const QStringList& arguments, const QProcessEnvironment& environment, const std::filesystem::path& program,
            int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(program.string()), arguments);
    Outcome outcome;
    if (!process.waitForStarted(timeoutMs)) return outcome;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    return collect(process);
}

Outcome collect(QProcess& process) {
    Outcome outcome;
    outcome.out = process.readAllStandardOutput().toStdString();
    outcome.err = process.readAllStandardError().toStdString();
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return outcome;
}

bool waitForError(QProcess& process, std::string& collected, const std::string& text, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (collected.find(text) == std::string::npos) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning) return false;
        process.waitForReadyRead(100);
        collected += process.readAllStandardError().toStdString();
    }
    return true;
}

}  // namespace apptest
