// Desktop notifications through a notification service on a private bus.
#include "platform/notify/DesktopNotifications.h"

#include <gtest/gtest.h>

#include "FakeNotificationService.h"
#include "PrivateBus.h"

namespace {

auto* const environment = ::testing::AddGlobalTestEnvironment(new testbus::BusEnvironment);

// A service that reads markup in bodies would take "<Sales>" for a tag and
// "&amp;" for "&": it gets the body escaped, every other service gets it as
// typed. The title is plain text for every service.
TEST(DesktopNotifications, aBodyIsEscapedOnlyForAServiceThatReadsMarkup) {
    const QString title = "Q&A <Sales>";
    const QString body = "Q&A <Sales> &amp; 1 < 2";
    const struct {
        const char* name;
        QStringList capabilities;
        bool refuses;
        QString shown;
        int questions;
    } cases[] = {
        {"reads markup", {"actions", "body", "body-markup"}, false, "Q&amp;A &lt;Sales&gt; &amp;amp; 1 &lt; 2", 1},
        {"plain text", {"actions", "body", "body-hyperlinks"}, false, body, 1},
        // No answer: plain text, and the next notification asks again.
        {"no capabilities", {"body-markup"}, true, body, 2},
    };
    for (const auto& c : cases) {
        FakeNotificationService service(QString::fromStdString(testbus::BusEnvironment::bus().address()));
        service.capabilities = c.capabilities;
        service.refusesCapabilities = c.refuses;
        platform::DesktopNotifications notifications("Vesk");
        std::vector<std::optional<std::uint32_t>> ids;
        const auto post = [&] {
            notifications.notify({title, body}, [&](std::optional<std::uint32_t> id, QString) { ids.push_back(id); });
        };
        // Two at once wait for one answer, and go in their order.
        post();
        post();
        ASSERT_TRUE(testbus::waitUntil([&] { return ids.size() == 2; })) << c.name;
        post();
        ASSERT_TRUE(testbus::waitUntil([&] { return ids.size() == 3; })) << c.name;
        ASSERT_EQ(service.posted.size(), 3u) << c.name;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ids[i], service.posted[i].id) << c.name;
            EXPECT_EQ(service.posted[i].summary, title) << c.name;
            EXPECT_EQ(service.posted[i].body, c.shown) << c.name;
        }
        EXPECT_EQ(service.capabilityQuestions, c.questions) << c.name;
    }
}

}  // namespace
