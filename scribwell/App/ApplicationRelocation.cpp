/*
 * Offers to copy an installation from a read-only volume into the user's home and starts the copy.
 * offerMoveIfNeeded drives it: it tests the volume and prefix, asks, installs, launches, and
 * reports a failure of the last two. The copy is built under a hidden name beside its destination
 * and renamed into place, so a half-finished copy never carries the final name.
 */
#include "scribwell/App/ApplicationRelocation.h"

#include <sys/statvfs.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUuid>

#include "scribwell/Config/Home.h"
#include "scribwell/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;

fs::path ApplicationRelocation::targetFolder() { return Home::current().url / "Applications"; }

bool ApplicationRelocation::volumeIsReadOnly(const fs::path& location) {
    struct statvfs info {};
    // A volume that can't be queried counts as writable, so no move is offered on a guess.
    if (::statvfs(location.c_str(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

bool ApplicationRelocation::isSystemPrefix(const fs::path& prefix, const std::vector<fs::path>& managed) {
    auto normal = prefix.lexically_normal();
    // "/usr/" normalises to a path with an empty last part, and its parent is "/usr", which the
    // comparison below can match. The root "/" has no relative part and stays as it is.
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    if (normal == "/usr" || normal == "/usr/local") return true;
    return AgentCLI::providedByPackageManager(prefix / "bin" / "scribwell", managed);
}

// A system prefix may be mounted read-only as a matter of course, so being read-only is not enough
// to offer a move.
bool ApplicationRelocation::offersMove(const fs::path& prefix, bool readOnly, const std::vector<fs::path>& managed) {
    return readOnly && !isSystemPrefix(prefix, managed);
}

// Without a bundle there is nothing lasting to start at login; with one, the features are withheld
// exactly where a move would be offered.
bool ApplicationRelocation::supportsPersistentFeatures(const std::optional<AppBundle>& bundle, bool readOnly,
                                                       const std::vector<fs::path>& managed) {
    return bundle.has_value() && !offersMove(bundle->folder, readOnly, managed);
}

namespace {
QString q(const char* text) { return QString::fromUtf8(text); }

bool askWithAlert() {
    // Message boxes need a QApplication; under a plain QCoreApplication, or none, the question
    // counts as declined.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    QMessageBox box;
    box.setText(q(localised("Move Vesk to the Applications folder in your home folder?",
                            "Переместить Vesky в папку Applications в домашней папке?")));
    box.setInformativeText(q(localised(
        "Vesk is running from a read-only disk. Move it first so Start at Login keeps working after the disk is "
        "removed.",
        "Vesky запущена с диска только для чтения. Сначала переместите её, чтобы автозапуск работал и после того, "
        "как диск отключат.")));
    auto* move = box.addButton(q(localised("Move", "Переместить")),
                               QMessageBox::AcceptRole);
    box.addButton(q(localised("Not Now", "Не сейчас")), QMessageBox::RejectRole);
    box.exec();
    // Compares the clicked button, so closing the box without choosing Move also means no.
    return box.clickedButton() == move;
}

void reportWithAlert(const std::string& description) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMessageBox box(QMessageBox::Warning, q(localised("Vesk couldn't be moved", "Не удалось переместить Vesky")),
                    q(localised("Vesk couldn't be moved", "Не удалось переместить Vesky")));
    box.setInformativeText(QString::fromStdString(description));
    box.addButton(QMessageBox::Ok);
    box.exec();
}

// Starts the moved copy as a fresh application (no arguments, no marker).
bool launch(const fs::path& installed) {
    QProcess process;
    process.setProgram(QString::fromStdString((installed / "bin" / "scribwell").string()));
    // All three streams go to the null device, so the detached copy doesn't hold on to the
    // terminal or pipes of this process, which is about to end.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}
}  // namespace

// Only a started copy answers true. Declining ends quietly, and if the launch fails the new copy
// stays installed while this process carries on.
bool ApplicationRelocation::offerMoveIfNeeded(const std::optional<AppBundle>& bundle, Ask ask, Report report) {
    if (!bundle || !offersMove(bundle->folder, volumeIsReadOnly(bundle->folder))) return false;
    if (!ask) ask = askWithAlert;
    if (!report) report = reportWithAlert;
    if (!ask()) return false;
    try {
        auto installed = install(bundle->folder, targetFolder());
        if (launch(installed)) return true;
        report(localised("The installed copy could not be opened.", "Не удалось запустить установленную копию."));
    } catch (const std::exception& e) {
        report(e.what());
    }
    return false;
}

fs::path ApplicationRelocation::install(const fs::path& from, const fs::path& in) {
    // A source with a trailing slash, such as "/media/x/App/", has an empty filename, so the name
    // "App" comes from its parent path.
    const auto name = from.filename().empty() ? from.parent_path().filename() : from.filename();
    const auto destination = in / name;
    const auto unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // Both hidden names lie in the target folder itself, which keeps the renames below within one
    // folder; the unique part keeps two runs from sharing a name.
    const auto staging = in / ("." + name.string() + ".installing-" + unique);
    const auto replaced = in / ("." + name.string() + ".replaced-" + unique);
    // Declared before the copy starts, so a copy that fails halfway is removed too. After a
    // successful rename the staging name no longer exists and removing it does nothing. The error
    // codes keep the destructor from throwing while another exception is under way.
    struct Cleanup {
        fs::path a, b;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(a, ignored);
            fs::remove_all(b, ignored);
        }
    } cleanup{staging, replaced};

    // Unlike a system-wide folder, the user's "Applications" need not exist yet.
    fs::create_directories(in);
    // Links are copied as links; following them would duplicate their targets.
    fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::error_code exists;
    // symlink_status doesn't follow links, so even a dangling link at the destination is found and
    // put aside.
    if (fs::symlink_status(destination, exists).type() != fs::file_type::not_found) {
        // Put the older copy aside, bring the new one in, and only then drop
        // the older one: a failure in between puts it back.
        fs::rename(destination, replaced);
        try {
            fs::rename(staging, destination);
        } catch (...) {
            std::error_code ignored;
            // Takes an error code so that the exception rethrown is the one from the failed
            // rename, not one from this step.
            fs::rename(replaced, destination, ignored);
            throw;
        }
    } else {
        fs::rename(staging, destination);
    }
    return destination;
}

}  // namespace scribwell
