#pragma once
// The chat surface for questions over meetings: the conversation with
// clickable citations, the question field with Ask, a pull-down of saved
// questions, Clear and a status note. The owner supplies the meetings a
// question is about and plays a cited moment; the view renders and stores
// the conversation. Everything runs on the main thread; the language model
// is asked on a worker thread.
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Companion/MeetingChat.h"
#include "scribwell/windows/MeetingChatView/ChatConversation.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QTextBrowser;
class QTextDocument;
class QToolButton;
class QVBoxLayout;

namespace scribwell {

class VeskButton;
class VeskField;

class MeetingChatView : public QWidget {
    Q_OBJECT
public:
    // The meetings a question is about; the owner answers through `reply`
    // on the main thread, now or later.
    using SourcesForQuestion =
        std::function<void(const std::string& question, std::function<void(std::vector<MeetingChat::Source>)> reply)>;
    // A clicked citation: the meeting's folder and the moment.
    using OnOpen = std::function<void(const std::filesystem::path& dir, int64_t milliseconds)>;

    static constexpr const char* linkPrefix = "scribwell-chat:";

    explicit MeetingChatView(QWidget* parent = nullptr);
    ~MeetingChatView() override;

    SourcesForQuestion sourcesForQuestion;
    OnOpen onOpen;

    void setMargin(qreal margin);
    qreal margin() const { return margin_; }
    // The owner's view at the start of the header row (none removes it).
    void setHeader(QWidget* header);
    // Used when the view is built; afterwards the owner sets the field's too.
    std::string placeholder = ChatConversation::placeholder();

    // Points the view at a meeting folder, or at none.
    void show(const std::optional<std::filesystem::path>& dir);
    const ChatConversation& conversation() const { return conversation_; }

    // An answer rendered from Markdown with links on its citations.
    static std::unique_ptr<QTextDocument> answer(const std::string& text, const std::vector<MeetingChat::Source>& sources);
    // Handles a link of the conversation: a citation goes to `onOpen`; other
    // links open only for http, https and mailto. True when it was the
    // view's own kind of link (handled, whether or not anything opened).
    bool openLink(const QString& href);
    // Whether a link a model wrote may be opened.
    static bool mayOpenExternally(const QString& href);
    // Opens an allowed outside link (replaceable in tests).
    static std::function<void(const QString& href)>& externalOpener();

    // Asks the name for a saved question; nothing when cancelled
    // (replaceable in tests; by default a modal dialog).
    std::function<std::optional<std::string>(const std::string& question)> askName;

    QMenu* commandsMenu() const { return menu_; }

    void ask(const std::string& text);
    void saveLastQuestion();
    void rebuildCommands();

private:
    void render();
    void setBusy(bool busy);
    void finish(const ChatConversation::Request& request, const std::string& answer, bool failed,
                std::vector<MeetingChat::Source> sources);
    void clearClicked();
    std::optional<std::string> defaultAskName(const std::string& question);

    ChatConversation conversation_;
    qreal margin_ = 0;
    QWidget* header_ = nullptr;

    QVBoxLayout* column_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    QTextBrowser* output_ = nullptr;
    QLabel* status_ = nullptr;
    VeskField* field_ = nullptr;
    VeskButton* send_ = nullptr;
    QToolButton* commands_ = nullptr;
    QMenu* menu_ = nullptr;
    VeskButton* clear_ = nullptr;
};

}  // namespace scribwell
