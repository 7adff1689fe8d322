/*
 * Builds the About window in its constructor as one vertical stack of labels, from icon to rights
 * notice, and fixes its size once the texts are in place. The texts are chosen and set there, so a
 * later change of interface language doesn't reach a window that already exists. After
 * construction only show() acts on it, bringing the same panel forward each time.
 */
#include "scribwell/windows/Tray/AboutWindow.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/PlanTag.h"
#include "scribwell/windows/Controls/PresentWindow.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/VeskLogo.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/Controls/WindowPlacement.h"

namespace scribwell {
namespace {
// Plain text format keeps characters such as "<" or "&" in a passed-in text from being read as
// markup. A wrapWidth of 0 means one unwrapped line. A wrapped label's height depends on its
// width, so the width is fixed here to give the stack a definite height to add up.
QLabel* line(const QString& text, const QFont& font, const BrandColour& colour, QWidget* parent, int wrapWidth = 0) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    BrandAppearance::tintText(label, Tone(colour));
    if (wrapWidth > 0) {
        label->setWordWrap(true);
        label->setFixedWidth(wrapWidth);
    }
    return label;
}

QLabel* planSentence(const QString& text, const BrandColour& colour, const char* id, QWidget* parent) {
    auto* label = line(text, Fonts::system(12), colour, parent, 280);
    label->setObjectName(id);
    return label;
}
}  // namespace

// An empty version gives nullopt rather than a bare "Version ", and the constructor hides the
// label on it.
std::optional<std::string> AboutWindow::versionLine(const std::string& version) {
    if (version.empty()) return std::nullopt;
    return localised("Version " + version, "Версия " + version);
}

AboutWindow::AboutWindow(const std::string& appVersion, const std::string& planNote)
    : panel_(std::make_unique<VeskSurface>(Tone(Brand::surface), 0)) {
    auto* window = panel_.get();
    window->setObjectName("about");
    // Naming the hints one by one leaves out the minimise and maximise buttons, which suits the
    // fixed size set below.
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(localisedQString("About Vesk", "О программе Vesky"));

    auto* stack = new QVBoxLayout(window);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(10);
    stack->setAlignment(Qt::AlignHCenter);

    auto* icon = new QLabel(window);
    icon->setObjectName("about.icon");
    auto windowIcon = QApplication::windowIcon();
    // Without an application icon the logo is drawn instead, at the screen's pixel ratio so that
    // it stays sharp on a scaled display.
    icon->setPixmap(windowIcon.isNull() ? QPixmap::fromImage(VeskLogo::image(64, window->devicePixelRatioF()))
                                        : windowIcon.pixmap(64, 64));
    icon->setAlignment(Qt::AlignHCenter);
    stack->addWidget(icon, 0, Qt::AlignHCenter);

    auto* name = line(localisedQString("Vesk", "Vesky"), Fonts::system(22, QFont::DemiBold), Brand::ink, window);
    name->setObjectName("about.name");
    stack->addWidget(name, 0, Qt::AlignHCenter);
    // The -6 is set against the stack's spacing of 10, so the version sits 4 below the name
    // instead of 10.
    stack->addSpacing(4 - 10);

    auto version = versionLine(appVersion);
    auto* versionLabel = line(toQString(version.value_or("")), Fonts::system(11), Brand::sub, window);
    versionLabel->setObjectName("about.version");
    // The label exists even without a version. Hidden, it takes no room in the stack.
    versionLabel->setVisible(version.has_value());
    stack->addWidget(versionLabel, 0, Qt::AlignHCenter);

    auto* description = line(localisedQString("Records your meetings and keeps them on this computer.",
                                         "Записывает встречи и хранит их на этом компьютере."),
                             Fonts::system(12), Brand::sub, window, 260);
    description->setObjectName("about.description");
    stack->addWidget(description, 0, Qt::AlignHCenter);

    auto* plan = new QVBoxLayout;
    plan->setSpacing(6);
    plan->setAlignment(Qt::AlignHCenter);
    plan->addWidget(planTag(AppPlan{}, window), 0, Qt::AlignHCenter);
    plan->addWidget(planSentence(toQString(planNote), Brand::ink, "plan.full", window), 0,
                    Qt::AlignHCenter);
    plan->addWidget(planSentence(localisedQString("Cloud services you connect with your own key charge you themselves.",
                                             "Облачные сервисы, подключённые своим ключом, берут плату сами."),
                                 Brand::sub, "plan.providers", window),
                    0, Qt::AlignHCenter);
    stack->addLayout(plan);

    const std::string year = std::to_string(QDate::currentDate().year());
    // 48 is the two side margins of 24, so this text wraps at 340 - 48 = 292. The year is the one
    // in which the window was built.
    auto* rights = line(localisedQString("© " + year + " Vesk. All rights reserved.\nOpen-source parts remain under their own licences.",
                                    "© " + year + " Vesky. Все права защищены.\nОткрытые компоненты распространяются по своим лицензиям."),
                        Fonts::system(11), Brand::sub, window, width - 48);
    rights->setObjectName("about.rights");
    stack->addWidget(rights, 0, Qt::AlignHCenter);

    window->setFixedWidth(width);
    window->adjustSize();
    // The height is read from the stack after the width is fixed, because wrapped lines decide it.
    // Centring comes last since it needs the final size.
    window->setFixedSize(width, stack->sizeHint().height());
    WindowPlacement::centre(window);
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::show() { presentWindow(panel_.get()); }

}  // namespace scribwell
