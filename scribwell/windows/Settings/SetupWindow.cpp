#include "scribwell/windows/Settings/SetupWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "scribwell/core/Setup/SetupState.h"
#include "scribwell/core/Setup/ThisTurn.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/PlanTag.h"
#include "scribwell/windows/Controls/PresentWindow.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/Controls/WindowPlacement.h"
#include "scribwell/windows/Settings/WizardFooter.h"

namespace scribwell {

namespace {
VeskButton* footerButton(const char* en, const char* ru, VeskButton::Kind kind, const char* id) {
    auto* b = new VeskButton(localisedQString(en, ru), kind, VeskButton::Size::regular);
    b->setObjectName(QString::fromLatin1(id));
    b->setFont(Fonts::system(13, QFont::Medium));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}
}  // namespace

std::vector<SetupWindow::Step> SetupWindow::steps() {
    return {
        {localised("Vesk records your meetings", "Vesky запишет ваши встречи"),
         localised("The sound, the transcript and a summary, all kept on this computer. Setting up takes a couple of "
                   "minutes.",
                   "Звук, расшифровка и саммари — всё хранится на этом компьютере. Настройка займёт пару минут.")},
        {localised("What needs allowing", "Что нужно разрешить"),
         localised("One thing at a time. Any answer can be changed in Settings.",
                   "По одному. Любой ответ можно изменить в настройках.")},
        {localised("Where sound becomes text", "Где превращать звук в текст"),
         localised("Usually there's nothing to choose: press Next. It can be changed in Settings.",
                   "Обычно выбирать ничего не нужно: нажмите «Дальше». Это можно изменить в настройках.")},
        {localised("What writes the summary", "Кто будет писать саммари"),
         localised("What was said, what was decided, who does what. Transcription works without it.",
                   "Что обсудили, что решили, кто что делает. Расшифровка работает и без этого.")},
        {localised("When to start recording", "Когда начинать запись"),
         localised("Vesk notices a call by the microphone being in use.",
                   "Vesky замечает звонок по тому, что микрофон занят.")},
        {localised("Dictation in any application", "Диктовка в любом приложении"),
         localised("Optional, and separate from recording meetings.", "По желанию и отдельно от записи встреч.")},
        {localised("Let's check it works", "Проверим, что всё работает"),
         localised(std::to_string(10) + " seconds of your voice, turned into text.",
                   std::to_string(10) + " секунд вашего голоса превратятся в текст.")},
    };
}

SetupWindow::SetupWindow(std::optional<SetupServices> services, QWidget* parent) : QWidget(parent, Qt::Window) {
    form_ = std::make_unique<SetupForm>(SetupForm::Layout::wizard, std::move(services));
    setObjectName(QStringLiteral("setup.window"));
    setWindowTitle(localisedQString("Vesk setup", "Начальная настройка Vesky"));
    resize(700, 640);
    setMinimumSize(640, 460);

    stepLabel_ = new QLabel;
    stepLabel_->setObjectName(QStringLiteral("setup.step"));
    stepLabel_->setFont(Fonts::system(12, QFont::Medium));
    BrandAppearance::tintText(stepLabel_, Tone(Brand::sub));
    titleLabel_ = new QLabel;
    titleLabel_->setObjectName(QStringLiteral("setup.title"));
    titleLabel_->setFont(Fonts::system(22, QFont::DemiBold));
    subtitleLabel_ = new QLabel;
    subtitleLabel_->setObjectName(QStringLiteral("setup.subtitle"));
    subtitleLabel_->setFont(Fonts::system(13));
    subtitleLabel_->setWordWrap(true);
    BrandAppearance::tintText(subtitleLabel_, Tone(Brand::sub));
    planNote_ = new VeskSurface(Tone(Brand::well), 10);
    auto* planLayout = new QHBoxLayout(planNote_);
    planLayout->setContentsMargins(12, 10, 12, 10);
    planLayout->setSpacing(10);
    planLayout->addWidget(planTag(AppPlan{}), 0, Qt::AlignTop);
    planText_ = new QLabel;
    planText_->setObjectName(QStringLiteral("plan.full"));
    planText_->setWordWrap(true);
    planText_->setFont(Fonts::system(12));
    planLayout->addWidget(planText_, 1);
    planNote_->hide();

    auto* header = new QVBoxLayout;
    header->setContentsMargins(24, 40, 24, 0);
    header->setSpacing(4);
    header->addWidget(stepLabel_);
    header->addWidget(titleLabel_);
    header->addSpacing(8);
    header->addWidget(subtitleLabel_);
    header->addSpacing(12);
    header->addWidget(planNote_);

    scroll_ = SetupLayout::scroller(form_->view());

    later_ = footerButton("Remind me tomorrow", "Напомнить завтра", VeskButton::Kind::ghost, "setup.later");
    back_ = footerButton("Back", "Назад", VeskButton::Kind::secondary, "setup.back");
    skip_ = footerButton("Skip", "Пропустить", VeskButton::Kind::secondary, "setup.skip");
    primary_ = footerButton("Next", "Дальше", VeskButton::Kind::primary, "setup.primary");
    footerNote_ = new QLabel;
    footerNote_->setObjectName(QStringLiteral("setup.note"));
    footerNote_->setFont(Fonts::system(12));
    BrandAppearance::tintText(footerNote_, Tone(Brand::sub));
    footerNote_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(later_, &QAbstractButton::clicked, this, [this] { postpone(); });
    connect(back_, &QAbstractButton::clicked, this, [this] { go(step_ - 1); });
    connect(skip_, &QAbstractButton::clicked, this, [this] {
        if (step_ == static_cast<int>(steps().size()) - 1)
            complete();
        else
            go(step_ + 1);
    });
    connect(primary_, &QAbstractButton::clicked, this, [this] { primaryClicked(); });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (primary_->isEnabled() && primary_->isVisible()) primary_->click();
        });
    }
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(10, 16, 24, 18);
    footer->setSpacing(12);
    footer->addWidget(later_);
    footer->addWidget(footerNote_, 1);
    footer->addWidget(back_);
    footer->addWidget(skip_);
    footer->addWidget(primary_);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(header);
    root->addWidget(scroll_, 1);
    root->addWidget(new Hairline);
    root->addLayout(footer);

    WindowPlacement::centre(this);

    QPointer<SetupWindow> self(this);
    form_->onStateChange = [self] {
        if (self) self->updateFooter();
    };
    form_->onAudioWarningAnswer = [self](bool onward) {
        if (!self) return;
        self->form_->audioWarning()->hide();
        if (onward)
            self->go(self->step_ + 1);
        else
            self->updateFooter();
    };
    show(0);
}

SetupWindow::~SetupWindow() {
    form_->onStateChange = nullptr;
}

void SetupWindow::setPlanNote(const QString& text) {
    planText_->setText(text);
    planNote_->setVisible(step_ == 0 && !text.isEmpty());
}

void SetupWindow::show(int step) {
    const auto all = steps();
    step_ = std::clamp(step, 0, static_cast<int>(all.size()) - 1);
    stepLabel_->setVisible(step_ != 0);
    stepLabel_->setText(localisedQString("Step ", "Шаг ") + QString::number(step_) +
                        localisedQString(" of ", " из ") + QString::number(all.size() - 1));
    titleLabel_->setText(toQString(all[step_].title));
    subtitleLabel_->setText(toQString(all[step_].subtitle));
    planNote_->setVisible(step_ == 0 && !planText_->text().isEmpty());
    const auto& pages = form_->pages();
    for (size_t i = 0; i < pages.size(); ++i) pages[i]->setVisible(static_cast<int>(i) == step_);
    form_->audioWarning()->hide();
    scroll_->verticalScrollBar()->setValue(0);
    updateFooter();
}

void SetupWindow::go(int step) {
    form_->cancelCheck();
    if (step_ == static_cast<int>(Page::transcription) && step > step_) form_->transcriptionPageLeft();
    show(step);
    if (step_ == static_cast<int>(Page::transcription)) form_->transcriptionPageShown();
    if (step_ == static_cast<int>(Page::summaries)) form_->summaryPageShown();
    if (step_ == static_cast<int>(Page::dictation) && !form_->dictationSettled) {
        form_->dictationSettled = true;
        if (!form_->dictationPending && !Config::flag(Config::Key::dictationEnabled, Config::load()))
            form_->turnDictationOn();
        updateFooter();
    }
}

void SetupWindow::reload() {
    form_->isRecording = isRecording;
    form_->reload();
}

void SetupWindow::present() {
    reload();
    presentWindow(this);
}

bool SetupWindow::keyNeedsAccessibility() {
    const bool wanted = form_->dictationPending || Config::flag(Config::Key::dictationEnabled, Config::load());
    return wanted && !form_->dictationGrantAsked && !form_->services.accessibilityGranted();
}

void SetupWindow::updateFooter() {
    WizardFooter::Input in;
    in.step = step_;
    if (step_ == static_cast<int>(Page::access)) {
        in.nextGrant = form_->nextGrant();
        in.granting = granting_;
        in.microphoneGranted = form_->services.microphoneState() == SetupPermissions::State::granted;
        in.warningVisible = !form_->audioWarning()->isHidden();
        in.accessSentence = SetupProgress::sentence(form_->accessOutstanding());
    }
    if (step_ == static_cast<int>(Page::dictation)) in.keyNeedsAccessibility = keyNeedsAccessibility();
    in.phase = form_->checkPhase();
    if (step_ >= 2 && step_ <= 5) {
        const auto p = form_->progress();
        in.downloadRuns = p.machine.localModelDownloading || p.machine.liveModelDownloading;
    }
    const auto f = WizardFooter::compute(in);
    back_->setVisible(f.backShown);
    skip_->setVisible(f.skipShown);
    footerNote_->setText(toQString(f.note));
    primary_->setTitle(toQString(f.primaryTitle));
    primary_->setEnabled(f.primaryEnabled);
}

void SetupWindow::primaryClicked() {
    const int last = static_cast<int>(steps().size()) - 1;
    if (step_ == static_cast<int>(Page::access)) {
        if (form_->nextGrant() != SetupForm::NextGrant::none) {
            granting_ = true;
            updateFooter();
            QPointer<SetupWindow> self(this);
            form_->grantAccess([self] {
                if (!self) return;
                self->granting_ = false;
                self->updateFooter();
            });
            return;
        }
        const auto audio = form_->systemAudio();
        if ((audio && audio->kind == SetupPermissions::SystemAudioResult::Kind::heard) ||
            !form_->audioWarning()->isHidden()) {
            go(step_ + 1);
            return;
        }
        form_->audioWarning()->show();
        primary_->setEnabled(false);
        return;
    }
    if (step_ == static_cast<int>(Page::dictation) && keyNeedsAccessibility()) {
        // Asked once on the way on; where keys can't be watched the footer's
        // note has said why.
        form_->dictationGrantAsked = true;
        form_->services.askAccessibility();
        form_->refresh();
    }
    if (step_ == last) {
        const auto phase = form_->checkPhase();
        if (phase.kind == SetupForm::CheckPhase::Kind::finished && phase.worked)
            complete();
        else
            form_->startCheck();
        return;
    }
    go(step_ + 1);
}

void SetupWindow::complete() {
    SetupState::markCompleted(SetupState::path());
    putAway();
    if (onCompleted) onCompleted();
}

void SetupWindow::postpone() {
    SetupState::postpone(std::chrono::system_clock::now(), SetupState::path());
    putAway();
}

void SetupWindow::putAway() {
    form_->cancelCheck();
    hide();
    if (onFinished) onFinished();
}

void SetupWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Brand::surface.on(this));
}

void SetupWindow::closeEvent(QCloseEvent* event) {
    // The close button puts setup off, exactly like "Remind me tomorrow".
    event->ignore();
    postpone();
}

}  // namespace scribwell
