#include "scribwell/ImportViews/MediaImportDialog.h"

#include <QFileDialog>
#include <QStringList>

#include "scribwell/Import/MediaImportPicker.h"

namespace scribwell {

void MediaImportDialog::configure(QFileDialog& dialog) {
    MediaImportPicker::Settings settings = MediaImportPicker::settings();
    dialog.setWindowTitle(QString::fromStdString(settings.title));
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(settings.prompt));
    // The desktop's file chooser has no message line; the message becomes
    // the tip of the dialog instead.
    dialog.setToolTip(QString::fromStdString(settings.message));
    dialog.setFileMode(settings.severalFiles ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters;
    for (const auto& type : settings.mimeTypeFilters) filters << QString::fromStdString(type);
    if (!filters.isEmpty()) dialog.setMimeTypeFilters(filters);
}

}  // namespace scribwell
