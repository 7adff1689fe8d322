#include "scribwell/windows/ImportViews/MediaImportDialog.h"

#include <QFileDialog>
#include <QMimeDatabase>
#include <QSet>
#include <QStringList>

#include "scribwell/core/Import/MediaImportPicker.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/QtText.h"

namespace scribwell {

namespace {
// The file-name patterns of a type, or of every type of a family ("audio/*").
QStringList globsOf(const QString& type) {
    QMimeDatabase types;
    QStringList globs;
    if (type.endsWith(QLatin1String("/*"))) {
        const QString family = type.chopped(1);
        for (const QMimeType& known : types.allMimeTypes())
            if (known.name().startsWith(family)) globs += known.globPatterns();
    } else if (QMimeType known = types.mimeTypeForName(type); known.isValid()) {
        globs = known.globPatterns();
    }
    // Files from phones and cameras often carry their extension in capitals,
    // and not every desktop's chooser compares patterns without case.
    QStringList out;
    QSet<QString> seen;
    for (const QString& glob : globs)
        for (const QString& form : {glob, glob.toUpper()})
            if (!seen.contains(form)) {
                seen.insert(form);
                out << form;
            }
    return out;
}

QString familyName(const QString& type) {
    if (type == QLatin1String("audio/*")) return localised("Audio files", "Аудиофайлы");
    if (type == QLatin1String("video/*")) return localised("Video files", "Видеофайлы");
    QMimeType known = QMimeDatabase().mimeTypeForName(type);
    return known.isValid() ? known.comment() : type;
}
}  // namespace

QStringList MediaImportDialog::nameFilters(const std::vector<std::string>& types) {
    QStringList filters, all;
    for (const auto& type : types) {
        const QString name = QString::fromStdString(type);
        const QStringList globs = globsOf(name);
        if (globs.isEmpty()) continue;
        for (const QString& glob : globs)
            if (!all.contains(glob)) all << glob;
        filters << familyName(name) + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    // Every type the import takes first, then each family on its own.
    if (filters.size() > 1)
        filters.prepend(localisedQString("Audio and video files", "Аудио- и видеофайлы") + QStringLiteral(" (") +
                        all.join(QLatin1Char(' ')) + QLatin1Char(')'));
    return filters;
}

void MediaImportDialog::configure(QFileDialog& dialog) {
    MediaImportPicker::Settings settings = MediaImportPicker::settings();
    dialog.setWindowTitle(QString::fromStdString(settings.title));
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(settings.prompt));
    // The desktop's file chooser has no message line; the message becomes
    // the tip of the dialog instead.
    dialog.setToolTip(QString::fromStdString(settings.message));
    dialog.setFileMode(settings.severalFiles ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A family of types ("audio/*") names no one type, so the chooser is
    // given the file names of every type in it; the long lists stay out of
    // sight in the chooser's menu.
    const QStringList filters = nameFilters(settings.mimeTypeFilters);
    if (!filters.isEmpty()) {
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilters(filters);
    }
}

}  // namespace scribwell
