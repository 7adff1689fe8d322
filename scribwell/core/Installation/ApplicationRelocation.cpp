#include "scribwell/core/Installation/ApplicationRelocation.h"

#include <QProcess>
#include <QUuid>

#include "platform/fs/Volume.h"
#include "platform/process/UsersFileMask.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;

fs::path ApplicationRelocation::targetFolder() { return Home::current().url / "Applications"; }

bool ApplicationRelocation::isSystemPrefix(const fs::path& prefix, const std::vector<fs::path>& managed) {
    auto normal = prefix.lexically_normal();
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    if (normal == "/usr" || normal == "/usr/local") return true;
    return AgentCLI::providedByPackageManager(prefix / "bin" / "scribwell", managed);
}

bool ApplicationRelocation::offersMove(const fs::path& prefix, bool readOnly, const std::vector<fs::path>& managed) {
    return readOnly && !isSystemPrefix(prefix, managed);
}

bool ApplicationRelocation::supportsPersistentFeatures(const std::optional<AppBundle>& bundle, bool readOnly,
                                                       const std::vector<fs::path>& managed) {
    return bundle.has_value() && !offersMove(bundle->folder, readOnly, managed);
}

namespace {
// Starts the moved copy as a fresh application (no arguments, no marker),
// with the user's own file-creation mask, which it keeps for its children.
bool launch(const fs::path& installed) {
    bool started = false;
    platform::withUsersFileMask([&] {
        QProcess process;
        process.setProgram(QString::fromStdString((installed / "bin" / "scribwell").string()));
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        started = process.startDetached();
    });
    return started;
}
}  // namespace

bool ApplicationRelocation::offerMoveIfNeeded(const std::optional<AppBundle>& bundle, Ask ask, Report report) {
    if (!bundle || !offersMove(bundle->folder, platform::volumeIsReadOnly(bundle->folder))) return false;
    // Without a way to ask, nothing moves.
    if (!ask || !ask()) return false;
    try {
        auto installed = install(bundle->folder, targetFolder());
        if (launch(installed)) return true;
        if (report) report(localised("The installed copy could not be opened.", "Не удалось запустить установленную копию."));
    } catch (const std::exception& e) {
        if (report) report(e.what());
    }
    return false;
}

fs::path ApplicationRelocation::install(const fs::path& from, const fs::path& in) {
    const auto name = from.filename().empty() ? from.parent_path().filename() : from.filename();
    const auto destination = in / name;
    const auto unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const auto staging = in / ("." + name.string() + ".installing-" + unique);
    const auto replaced = in / ("." + name.string() + ".replaced-" + unique);
    // What is left of the staging folder and of the older copy goes; the
    // older copy is kept when it could not be put back (`b` then empty).
    struct Cleanup {
        fs::path a, b;
        ~Cleanup() {
            std::error_code ignored;
            if (!a.empty()) fs::remove_all(a, ignored);
            if (!b.empty()) fs::remove_all(b, ignored);
        }
    } cleanup{staging, replaced};

    // Unlike a system-wide folder, the user's "Applications" need not exist yet.
    fs::create_directories(in);
    fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::error_code exists;
    if (fs::symlink_status(destination, exists).type() != fs::file_type::not_found) {
        // Put the older copy aside, bring the new one in, and only then drop
        // the older one: a failure in between puts it back.
        fs::rename(destination, replaced);
        try {
            fs::rename(staging, destination);
        } catch (const fs::filesystem_error& failure) {
            std::error_code back;
            fs::rename(replaced, destination, back);
            if (!back) throw;
            // Neither copy could be put in place: the older one is the only
            // working copy left, so it stays where it was put aside.
            cleanup.b.clear();
            throw fs::filesystem_error(
                localised("The new copy couldn't be put in place, and the older copy couldn't be put back. The "
                          "older copy is kept at " + replaced.string() + "; move it back to " +
                              destination.string() + " to use it.",
                          "Новую копию не удалось поставить на место, а прежнюю — вернуть. Прежняя копия сохранена в " +
                              replaced.string() + "; верните её в " + destination.string() + ", чтобы пользоваться ею."),
                replaced, destination, failure.code());
        }
    } else {
        fs::rename(staging, destination);
    }
    return destination;
}

}  // namespace scribwell
