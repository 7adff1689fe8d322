/*
 * Saves, replaces and puts back the desktop clipboard as pairs of format name and raw bytes.
 * Restoring and writing both build new data, add the marker formats and hand it to Qt. The change
 * counter rises with each change Qt signals, this program's own included, so a caller comparing
 * counts has to allow for its own writes.
 */
#include "scribwell/windows/DictationViews/SystemDictationClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace scribwell {

namespace {

void mark(QMimeData* data) {
    data->setData(SystemDictationClipboard::transient, QByteArray());
    data->setData(SystemDictationClipboard::passwordManagerHint, QByteArrayLiteral("secret"));
}

}  // namespace

SystemDictationClipboard::SystemDictationClipboard() {
    if (auto* clipboard = QGuiApplication::clipboard())
        QObject::connect(clipboard, &QClipboard::dataChanged, this, [this] { ++changes_; });
}

DictationClipboard::Snapshot SystemDictationClipboard::snapshot() const {
    auto* clipboard = QGuiApplication::clipboard();
    // No value means there is no clipboard to read; an empty list means it holds nothing, and
    // restore() answers that list by clearing.
    if (!clipboard) return std::nullopt;
    const QMimeData* data = clipboard->mimeData();
    std::vector<Item> items;
    if (!data) return items;
    Item item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        // A format that is present with empty data is kept, since its presence can carry the
        // meaning, as with the markers below.
        if (bytes.isNull() && !data->hasFormat(format)) continue;
        item[format.toStdString()] = bytes.toStdString();
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

void SystemDictationClipboard::restore(const std::vector<Item>& items) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    if (items.empty()) {
        clipboard->clear();
        return;
    }
    // The desktop clipboard holds one item: the saved items' formats are
    // merged, the first item's data winning.
    auto* data = new QMimeData;
    for (const auto& item : items)
        for (const auto& [type, bytes] : item) {
            const QString format = QString::fromStdString(type);
            if (!data->hasFormat(format)) data->setData(format, QByteArray::fromStdString(bytes));
        }
    // Marked after the merge, so these values replace any saved under the same two names.
    mark(data);
    // The clipboard takes ownership of the data, so it isn't deleted here.
    clipboard->setMimeData(data);
}

void SystemDictationClipboard::write(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    mark(data);
    clipboard->setMimeData(data);
}

}  // namespace scribwell
