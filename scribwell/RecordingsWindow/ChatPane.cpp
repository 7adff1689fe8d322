/*
 * Builds the chat pane used when questions about meetings can't be asked: room for a header on top
 * and a centred note below it. Calls that pass a meeting or a placeholder are accepted and change
 * nothing, so callers can use it like any other ChatPane.
 */
#include "scribwell/RecordingsWindow/ChatPane.h"

#include <QLabel>
#include <QVBoxLayout>

#include "scribwell/Controls/BrandAppearance.h"
#include "scribwell/Controls/Fonts.h"
#include "scribwell/Support/InterfaceLanguage.h"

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
        // The spare height is split 1 to 2 around the note: of 300 px left over, 100 go above it
        // and 200 below.
        stack_->addStretch(1);
        stack_->addWidget(note_);
        stack_->addStretch(2);
    }
    void showMeeting(const std::optional<std::filesystem::path>&) override {}
    // Integer division rounds the vertical margin down: 15 gives 15 at the sides and 7 above and
    // below.
    void setMargin(int margin) override { stack_->setContentsMargins(margin, margin / 2, margin, margin / 2); }
    void setHeader(QWidget* header) override {
        // The old header is only taken out of the pane, not deleted; passing null leaves the row
        // empty.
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
}  // namespace

ChatPane* ChatPane::unavailable(QWidget* parent) { return new UnavailableChatPane(parent); }

}  // namespace scribwell
