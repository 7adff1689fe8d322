/*
 * Checks where a posted text ends up: at the fake service on the test's bus, in the banner when
 * that service is absent or refuses, or nowhere for a command-line copy. Calls and clicks travel
 * over D-Bus asynchronously, so tests wait for an expected effect with `waitUntil`. To show that
 * something did not happen they use `delivered` first, which makes sure that earlier messages have
 * arrived. The fake service starts afresh in each test, so its ids begin at 42.
 */
#include "scribwell/app/App/Notifications.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <gtest/gtest.h>

#include "FakeNotificationService.h"
#include "PrivateBus.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/UpdateBanner.h"

namespace {
using scribwell::Notifications;
using scribwell::UpdateBanner;
namespace fs = std::filesystem;

// What the banner's card on screen says.
struct Card {
    explicit Card(const UpdateBanner& banner) : panel(banner.panel()) {}
    // Read once at construction and null while the banner has no card. The tests therefore build a
    // new Card for each look instead of keeping one across a post or a click.
    QWidget* panel;
    bool shown() const { return panel && panel->isVisible(); }
    QString text(const char* name) const {
        auto* label = panel ? panel->findChild<QLabel*>(name) : nullptr;
        // A missing card or label reads as an empty text, so a poll can compare titles before
        // anything is shown.
        return label ? label->text() : QString();
    }
    QString title() const { return text("update-banner.title"); }
    QString detail() const { return text("update-banner.detail"); }
    QAbstractButton* action() const {
        return panel ? panel->findChild<QAbstractButton*>("update-banner.install") : nullptr;
    }
};

// What clicks led to: one entry in `sessions` for each call of the handler, nullopt when the
// notification had no folder, and a separate count of activations.
struct Opened {
    std::vector<Notifications::Session> sessions;
    int activations = 0;
};

// Both callbacks hold `opened` by reference, so it has to be alive whenever a click is handled.
void install(Notifications& notifications, Opened& opened) {
    notifications.activate = [&opened] { ++opened.activations; };
    notifications.install([&opened](const Notifications::Session& s) { opened.sessions.push_back(s); });
}

TEST(Notifications, postsThroughTheServiceAndOpensTheSessionOfAClick) {
    FakeNotificationService service(QString::fromStdString(testbus::BusEnvironment::bus().address()));
    UpdateBanner banner;
    Notifications notifications(true, &banner);
    Opened opened;
    install(notifications, opened);

    notifications.post("Transcript ready", "Standup", fs::path("/rec/2026.12.13-0900"), std::nullopt, false);
    notifications.post("Recording started", "No session", std::nullopt, std::nullopt, true);
    ASSERT_TRUE(testbus::waitUntil([&] { return service.posted.size() == 2; }));
    EXPECT_EQ(service.posted[0].summary, "Transcript ready");
    EXPECT_EQ(service.posted[0].body, "Standup");
    // Actions travel as pairs of key and label. "default" is the key that `click` reports back,
    // and its label is empty.
    EXPECT_EQ(service.posted[0].actions, (QStringList{"default", ""}));
    // The service took both texts, so the banner must not show them a second time.
    EXPECT_EQ(banner.panel(), nullptr);

    service.click(service.posted[0].id);
    ASSERT_TRUE(testbus::waitUntil([&] { return opened.sessions.size() == 1; }));
    EXPECT_EQ(opened.sessions[0], fs::path("/rec/2026.12.13-0900"));
    EXPECT_EQ(opened.activations, 1);

    service.click(service.posted[1].id);
    ASSERT_TRUE(testbus::waitUntil([&] { return opened.sessions.size() == 2; }));
    // A click without a folder still reaches the handler, with nullopt in place of a path.
    EXPECT_EQ(opened.sessions[1], std::nullopt);
}

TEST(Notifications, clicksOnlyCountFromTheServiceForIdsThisProcessIssued) {
    FakeNotificationService service(QString::fromStdString(testbus::BusEnvironment::bus().address()));
    Notifications notifications(true, nullptr);
    Opened opened;
    install(notifications, opened);
    notifications.post("Transcript ready", "Standup", fs::path("/rec/a"), std::nullopt, false);
    ASSERT_TRUE(testbus::waitUntil([&] { return service.posted.size() == 1; }));
    const uint id = service.posted[0].id;

    // Another client on the bus claims a click on our notification.
    auto spoofer = QDBusConnection::connectToBus(QString::fromStdString(testbus::BusEnvironment::bus().address()),
                                                 "spoofer");
    auto forged = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                             "ActionInvoked");
    forged << id << QString("default");
    spoofer.send(forged);
    // Waits until the forged signal has reached this process. Without that, the empty list below
    // could just mean that it had not arrived yet.
    ASSERT_TRUE(testbus::delivered(spoofer, QDBusConnection::sessionBus().baseService()));
    EXPECT_TRUE(opened.sessions.empty());
    QDBusConnection::disconnectFromBus("spoofer");

    // The service reports a click on a notification this process never
    // posted, then one on ours: by the time that one is taken, the one
    // before it was too.
    service.click(id + 100);
    service.click(id);
    ASSERT_TRUE(testbus::waitUntil([&] { return !opened.sessions.empty(); }));
    // With 42 as the posted id, the service reported clicks on 142 and then 42. Exactly one entry
    // means that 142 was dropped.
    ASSERT_EQ(opened.sessions.size(), 1u);
    EXPECT_EQ(opened.sessions[0], fs::path("/rec/a"));
}

// Texts posted under the same key, here "queue", share one notification. The service sees "1 of 3"
// as 42, "Other" as 43, and then "3 of 3" replacing 42; "2 of 3" is never sent.
TEST(Notifications, aRepeatedReplacingTextUpdatesOneNotification) {
    FakeNotificationService service(QString::fromStdString(testbus::BusEnvironment::bus().address()));
    Notifications notifications(true, nullptr);
    // Posted back to back: the later ones can't know the first one's id until its answer arrives,
    // so they wait for it, and only the latest of them is shown.
    notifications.post("Transcribing", "1 of 3", std::nullopt, std::string("queue"), false);
    notifications.post("Transcribing", "2 of 3", std::nullopt, std::string("queue"), false);
    notifications.post("Transcribing", "3 of 3", std::nullopt, std::string("queue"), false);
    notifications.post("Other", "", std::nullopt, std::nullopt, false);
    ASSERT_TRUE(testbus::waitUntil([&] { return service.posted.size() == 3; }));
    // Whatever this process sent until now has been taken by the service.
    ASSERT_TRUE(testbus::delivered(QDBusConnection::sessionBus(), service.connection().baseService()));
    // Counted again after the delivery, because the wait for three would also end if a fourth call
    // were still on its way.
    ASSERT_EQ(service.posted.size(), 3u);
    EXPECT_EQ(service.posted[0].body, "1 of 3");
    EXPECT_EQ(service.posted[0].replaces, 0u);
    // Having no key, "Other" waits for no answer and overtakes the held-back "3 of 3".
    EXPECT_EQ(service.posted[1].summary, "Other");
    EXPECT_EQ(service.posted[1].replaces, 0u);
    EXPECT_EQ(service.posted[2].body, "3 of 3");
    EXPECT_EQ(service.posted[2].replaces, service.posted[0].id);

    // Once answered, the next one replaces the latest shown at once.
    notifications.post("Transcribing", "done", std::nullopt, std::string("queue"), false);
    ASSERT_TRUE(testbus::waitUntil([&] { return service.posted.size() == 4; }));
    // A replacement keeps its id, so this is still 42, the id of the first text.
    EXPECT_EQ(service.posted[3].replaces, service.posted[2].id);
}

TEST(Notifications, fallsBackToTheBannerWithoutAService) {
    UpdateBanner banner;
    Notifications notifications(true, &banner);
    Opened opened;
    install(notifications, opened);

    notifications.post("Saved", "Standup", fs::path("/rec/first"), std::nullopt, false);
    // The banner comes up only after the attempt to reach a service has failed, hence the wait.
    ASSERT_TRUE(testbus::waitUntil([&] { return Card(banner).shown(); }));
    EXPECT_EQ(Card(banner).title(), "Saved");
    EXPECT_EQ(Card(banner).detail(), "Standup");
    ASSERT_NE(Card(banner).action(), nullptr);
    EXPECT_EQ(Card(banner).action()->text(), "Open");
    // The last argument of `post` decides how long the card stays: 15 seconds with false here, 5
    // with true below.
    EXPECT_EQ(banner.lifetime(), 15.0);

    {
        scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
        notifications.post("Сохранено", "Планёрка", fs::path("/rec/latest"), std::nullopt, true);
        // The wait stays inside the scope because the card is built later than the call to `post`,
        // and its button must be labelled while Russian is in force.
        ASSERT_TRUE(testbus::waitUntil([&] { return Card(banner).title() == "Сохранено"; }));
    }
    EXPECT_EQ(banner.lifetime(), 5.0);
    ASSERT_NE(Card(banner).action(), nullptr);
    EXPECT_EQ(Card(banner).action()->text(), "Открыть");
    // The second post took over the card, so the click opens "/rec/latest" and not "/rec/first".
    // It calls the handler directly, without the bus, so nothing has to be waited for, and the
    // card is gone afterwards.
    Card(banner).action()->click();
    ASSERT_EQ(opened.sessions.size(), 1u);
    EXPECT_EQ(opened.sessions[0], fs::path("/rec/latest"));
    EXPECT_EQ(banner.panel(), nullptr);

    notifications.post("Note", "no folder", std::nullopt, std::nullopt, false);
    ASSERT_TRUE(testbus::waitUntil([&] { return Card(banner).title() == "Note"; }));
    // With no folder there is nothing to open, so the card has no button.
    EXPECT_EQ(Card(banner).action(), nullptr);
    banner.close(0);
}

TEST(Notifications, theBannerShowsTextsAsWrittenNotAsMarkup) {
    // Laid out as markup, "<b>x</b>" would shrink to one bold letter.
    UpdateBanner banner;
    auto widthOf = [&](const QString& text) {
        banner.present(text, text, std::nullopt, std::nullopt);
        int widest = 0;
        // Only the banner's own named labels count, and the widest of them stands for the text.
        for (auto* label : banner.panel()->findChildren<QLabel*>())
            if (label->objectName().startsWith("update-banner.")) widest = std::max(widest, label->sizeHint().width());
        return widest;
    };
    // Three letters are the yardstick. Shown as written, "<b>x</b>" has eight characters and is
    // wider; as markup it would be a single x and narrower. The image tag would likewise lose its
    // text.
    const int plain = widthOf(QStringLiteral("bxb"));
    EXPECT_GT(widthOf(QStringLiteral("<b>x</b>")), plain);
    EXPECT_GT(widthOf(QStringLiteral("<img src=\"/nonexistent.png\">")), plain);
    banner.close(0);
}

TEST(Notifications, serviceFailureEndsInTheBanner) {
    FakeNotificationService service(QString::fromStdString(testbus::BusEnvironment::bus().address()));
    // The name is owned but every Notify is answered with an error, so here the banner follows
    // from a refused call and not from a missing service.
    service.failing = true;
    UpdateBanner banner;
    Notifications notifications(true, &banner);
    notifications.post("Saved", "Standup", std::nullopt, std::nullopt, true);
    ASSERT_TRUE(testbus::waitUntil([&] { return Card(banner).shown(); }));
    EXPECT_EQ(Card(banner).title(), "Saved");
    banner.close(0);
}

TEST(Notifications, aCommandLineCopyShowsNothing) {
    FakeNotificationService service(QString::fromStdString(testbus::BusEnvironment::bus().address()));
    UpdateBanner banner;
    // False as the first argument silences both ways out, even though a working service and a
    // banner are at hand.
    Notifications notifications(false, &banner);
    notifications.post("Saved", "Standup", std::nullopt, std::nullopt, false);
    // Gives a call sent by mistake the time to reach the service before `posted` is found empty.
    ASSERT_TRUE(testbus::delivered(QDBusConnection::sessionBus(), service.connection().baseService()));
    EXPECT_TRUE(service.posted.empty());
    EXPECT_EQ(banner.panel(), nullptr);
}

TEST(Notifications, sessionIsTheTextUnderTheSessionKey) {
    EXPECT_EQ(Notifications::session({{"veskapp.scribwell.session", QString("/rec/a")}}), fs::path("/rec/a"));
    // A number is refused although QVariant could turn 42 into text: the value must be a string
    // already. A missing key gives nullopt as well.
    EXPECT_EQ(Notifications::session({{"veskapp.scribwell.session", 42}}), std::nullopt);
    EXPECT_EQ(Notifications::session({}), std::nullopt);
}

}  // namespace
