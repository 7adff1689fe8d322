#pragma once
// The dictation section of the recordings window: every dictation kept in
// "history.jsonl", newest first under day headings, with a search field,
// copy, copy as heard, a correction for the dictionary, another try at kept
// audio, a note line and a button that clears the whole history.
#include <QDate>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Dictation/DictationController.h"
#include "scribwell/core/Dictation/DictationDictionary.h"
#include "scribwell/core/Dictation/DictationHistory.h"
#include "scribwell/windows/DictationViews/DictationDictionaryEditor.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace scribwell {

class DictationDictionaryForm;
class DictationHistoryPhraseCell;
class VeskButton;
class VeskField;

class DictationHistoryPage : public QWidget {
public:
    // Posted (no object) whenever the dictation controller changes the history.
    static constexpr const char* changed = "scribwell.dictation.historyChanged";

    struct Day {
        QString title;
        bool operator==(const Day&) const = default;
    };
    using Row = std::variant<Day, DictationRecord>;
    using Retry = std::function<void(const DictationRecord&, std::function<void(DictationController::RetryOutcome)>)>;

    DictationHistoryPage(DictationHistory history, DictationDictionary dictionary, QWidget* parent = nullptr);
    ~DictationHistoryPage() override;

    // Reads the file again with the search text.
    void reload();
    // Installed by the owner; without it nothing can be tried again.
    Retry onRetry;
    // Asks before clearing everything; true goes on. Tests answer it.
    std::function<bool()> confirmClear;

    // The rows a search would list, and their day headings.
    static std::vector<Row> rows(const std::vector<DictationRecord>& records, const QString& query,
                                 const QDate& today);
    static QString dayTitle(const QDate& day, const QDate& today);
    static QString time(const DictationRecord& record);
    static QString shownText(const DictationRecord& record, bool hasAudio);
    static std::optional<QString> missedLine(const DictationRecord& record);
    static QString defaultNote();
    // A phrase row's height in a list `width` wide: its text measured at the
    // text column's width, the missed line and the insets.
    static int phraseHeight(const QString& shown, bool isText, bool missed, int width);

    void showNote(const std::optional<QString>& text, bool problem = false);
    void clearClicked();
    void askForCorrection(const QString& words, QWidget* anchor);
    void addToDictionary(const DictationReplacement& entry);
    void retry(const DictationRecord& record);

    const std::vector<Row>& shownRows() const { return rows_; }
    VeskField* search() const { return search_; }
    QLabel* empty() const { return empty_; }
    QLabel* note() const { return note_; }
    VeskButton* clearButton() const { return clear_; }
    // The phrase cells on screen, top to bottom.
    std::vector<DictationHistoryPhraseCell*> phraseCells() const;
    // The correction form opened last, while it is open.
    DictationDictionaryForm* correction() const;
    const std::optional<std::string>& retrying() const { return retrying_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void fill();
    void fitRows();

    DictationHistory history_;
    DictationDictionary dictionary_;
    NotificationCenter::Token observer_ = 0;
    VeskField* search_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listStack_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* note_ = nullptr;
    VeskButton* clear_ = nullptr;
    std::vector<Row> rows_;
    std::optional<std::string> retrying_;
    QTimer noteTimer_;
    std::vector<DictationHistoryPhraseCell*> cells_;
    struct Fitted {
        QWidget* row;
        QString shown;
        bool isText;
        bool missed;
    };
    std::vector<Fitted> fitted_;
    QPointer<QWidget> correction_;
    QPointer<DictationDictionaryForm> correctionForm_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scribwell
