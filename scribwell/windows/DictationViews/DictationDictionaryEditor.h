#pragma once
// The user's dictation corrections on screen: a one-line form that makes a
// correction (heard → written), and the editor that lists every correction
// of "dictionary.json" under that form, each editable in place or removable.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Dictation/DictationDictionary.h"

class QLabel;
class QTableWidget;

namespace scribwell {

class VeskButton;
class VeskField;

class DictationDictionaryForm : public QWidget {

public:
    explicit DictationDictionaryForm(int fieldWidth, QWidget* parent = nullptr);

    // The correction the fields describe: a written text and a heard text
    // with at least one word, both trimmed.
    std::optional<DictationReplacement> entry() const;
    std::function<void(const DictationReplacement&)> onAdd;

    VeskField* heard() const { return heard_; }
    VeskField* written() const { return written_; }
    VeskButton* add() const { return add_; }
    void addClicked();

private:
    VeskField* heard_;
    VeskField* written_;
    VeskButton* add_;
};

class DictationDictionaryEditor {
public:
    explicit DictationDictionaryEditor(DictationDictionary dictionary);
    ~DictationDictionaryEditor();
    DictationDictionaryEditor(const DictationDictionaryEditor&) = delete;
    DictationDictionaryEditor& operator=(const DictationDictionaryEditor&) = delete;

    // Built at the first call and kept.
    QWidget* view();

    const std::vector<DictationReplacement>& entries() const { return entries_; }
    DictationDictionaryForm* form() const { return form_; }
    QTableWidget* table() const { return table_; }
    QLabel* empty() const { return empty_; }
    QLabel* problem() const { return problem_; }

    // Reads the file again (an unreadable one reads as empty).
    void readList();
    // Replaces one entry with the texts typed into its cells; an entry
    // without a written text or a heard word is put back as it was.
    void edit(int row, const DictationReplacement& next);
    void remove(int row);

private:
    void build();
    void fillTable();
    void write(const std::function<void()>& step);

    DictationDictionary dictionary_;
    QPointer<QWidget> view_;
    DictationDictionaryForm* form_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* problem_ = nullptr;
    std::vector<DictationReplacement> entries_;
    NotificationCenter::Token observer_ = 0;
    bool saving_ = false;
    bool filling_ = false;
};

}  // namespace scribwell
