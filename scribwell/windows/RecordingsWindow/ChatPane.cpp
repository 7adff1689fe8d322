/*
 * Builds the two panes behind the ChatPane interface: one wraps the meeting chat view, the other
 * only shows a note. The chat pane hands its owner's calls down to the view, and passes the view's
 * questions and opened citations up to the callbacks the owner has set. Callers get a pane from
 * one of the two factories at the end.
 */
#include "scribwell/windows/RecordingsWindow/ChatPane.h"

#include <QLabel>
#include <QVBoxLayout>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/MeetingChatView/MeetingChatView.h"

namespace scribwell {
namespace {
// Says plainly that questions can't be asked in this build: no field, no
// button that would do nothing.
class UnavailableChatPane : public ChatPane {
public:
    explicit UnavailableChatPane(QWidget* parent) : ChatPane(parent) {
        stack_ = new QVBoxLayout(this);
        stack_->setContentsMargins(0, 0, 0, 0);
        stack_->setSpacing(12);
        headerRow_ = new QVBoxLayout;
        headerRow_->setContentsMargins(0, 0, 0, 0);
        stack_->addLayout(headerRow_);
        note_ = new QLabel(localised("Questions about meetings are not part of this build yet.",
                                     "Вопросы о встречах в этой сборке пока недоступны."));
        note_->setObjectName(QStringLiteral("chat.unavailable"));
        note_->setWordWrap(true);
        note_->setAlignment(Qt::AlignCenter);
        note_->setFont(Fonts::system(13));
        BrandAppearance::tintText(note_, Tone(Brand::sub));
        // The free height is split 1 to 2 around the note, so it sits above the middle of the
        // pane.
        stack_->addStretch(1);
        stack_->addWidget(note_);
        stack_->addStretch(2);
    }
    void showMeeting(const std::optional<std::filesystem::path>&) override {}
    // Top and bottom get half: a margin of 20 gives 20 at the sides and 10 above and below.
    void setMargin(int margin) override { stack_->setContentsMargins(margin, margin / 2, margin, margin / 2); }
    void setHeader(QWidget* header) override {
        // The old header is taken out of the pane but not deleted, and has no parent afterwards,
        // so its owner must keep or delete it. Passing null just empties the row.
        if (header_) header_->setParent(nullptr);
        header_ = header;
        if (header_) headerRow_->addWidget(header_, 0, Qt::AlignLeft);
    }
    void setPlaceholder(const QString&) override {}

private:
    QVBoxLayout* stack_;
    QVBoxLayout* headerRow_;
    QLabel* note_;
    QWidget* header_ = nullptr;
};

// The meeting companion's chat: its sources and citations go to the pane's owner.
class CompanionChatPane : public ChatPane {
public:
    explicit CompanionChatPane(QWidget* parent) : ChatPane(parent) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        view_ = new MeetingChatView;
        stack->addWidget(view_);
        // The owner's callback is looked up when a question comes, so it may be set after
        // construction. With none set the view still gets a reply, an empty list.
        view_->sourcesForQuestion = [this](const std::string& question,
                                           std::function<void(std::vector<MeetingChat::Source>)> reply) {
            if (sourcesForQuestion)
                sourcesForQuestion(question, std::move(reply));
            else
                reply({});
        };
        view_->onOpen = [this](const std::filesystem::path& dir, int64_t ms) {
            if (onOpen) onOpen(dir, ms);
        };
    }
    void showMeeting(const std::optional<std::filesystem::path>& dir) override { view_->show(dir); }
    void setMargin(int margin) override { view_->setMargin(margin); }
    void setHeader(QWidget* header) override { view_->setHeader(header); }
    void setPlaceholder(const QString& placeholder) override {
        view_->placeholder = placeholder.toStdString();
        // Fields that exist already are given the new text directly, beside the string stored in
        // the view.
        for (auto* field : view_->findChildren<VeskField*>()) field->setPlaceholderText(placeholder);
    }

private:
    MeetingChatView* view_;
};
}  // namespace

ChatPane* ChatPane::meetingChat(QWidget* parent) { return new CompanionChatPane(parent); }

ChatPane* ChatPane::unavailable(QWidget* parent) { return new UnavailableChatPane(parent); }

}  // namespace scribwell
