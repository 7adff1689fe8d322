/*
 * Finds the running binary through /proc/self/exe and derives its installation from the folder
 * layout around it. The other questions build on that: whether lasting features are offered
 * depends on the installation found and on its volume. Starting the installed copy is separate and
 * works on whatever bundle the caller passes.
 */
#include "scribwell/App/Runtime.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <system_error>

#include "platform/env/Environment.h"
#include "scribwell/App/ApplicationRelocation.h"

namespace scribwell {
namespace fs = std::filesystem;

fs::path Runtime::executableURL() {
    std::error_code error;
    // Resolving fails when the binary was removed or replaced while running. The bare link text is
    // returned then, which Linux ends with " (deleted)", or an empty path if even that can't be
    // read.
    auto resolved = fs::canonical("/proc/self/exe", error);
    if (!error) return resolved;
    return fs::read_symlink("/proc/self/exe", error);
}

std::optional<AppBundle> Runtime::bundleOf(const fs::path& executable) {
    std::error_code error;
    // "/opt/v/bin/scribwell" gives the prefix "/opt/v" if
    // "/opt/v/share/applications/scribwell.desktop" is a regular file. A binary in "/src/build"
    // already stops at the test for "bin".
    auto resolved = fs::canonical(executable, error);
    if (error) return std::nullopt;
    auto bin = resolved.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    auto prefix = bin.parent_path();
    auto entry = prefix / "share" / "applications" / "scribwell.desktop";
    if (!fs::is_regular_file(entry, error)) return std::nullopt;
    return AppBundle{prefix, resolved, entry};
}

std::optional<AppBundle> Runtime::appBundle() { return bundleOf(executableURL()); }

bool Runtime::supportsPersistentFeatures() {
    auto bundle = appBundle();
    if (!bundle) return false;
    return ApplicationRelocation::supportsPersistentFeatures(
        bundle, ApplicationRelocation::volumeIsReadOnly(bundle->folder));
}

bool Runtime::shouldHandOffToBundle(const std::optional<AppBundle>&, const std::map<std::string, std::string>&) {
    // No permission belongs to an installed copy on Linux, so nothing is
    // gained by starting it instead; and a start that detached from its
    // terminal would surprise (an interrupt would no longer stop it).
    return false;
}

bool Runtime::handOffToBundle(const AppBundle& bundle, const std::vector<std::string>& arguments) {
    QProcess process;
    process.setProgram(QString::fromStdString(bundle.executable.string()));
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    process.setArguments(args);
    auto environment = QProcessEnvironment::systemEnvironment();
    // The child gets what the snapshot holds and not Qt's view of the environment, hence the
    // emptying first.
    environment.clear();
    for (const auto& [name, value] : platform::Environment::snapshot())
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    // Inserted after the snapshot, so it replaces a value inherited from there.
    environment.insert(handOffMarker, "1");
    process.setProcessEnvironment(environment);
    // The detached copy outlives this process and must not keep its terminal or pipes open.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

}  // namespace scribwell
