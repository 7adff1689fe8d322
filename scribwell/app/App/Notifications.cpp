/*
 * Carries a notice from any thread to the desktop, and a click on it back to the installed
 * handler. notifyUser cleans the text and queues it for the main thread, where post waits for the
 * one-time service probe and then sends either a desktop notification or, if there is no service
 * or the send yields no id, the banner. The session folder to open is kept here under the id the
 * service returned, and a click looks it up by that id. The maps and flags have no lock, so
 * everything past notifyUser belongs on the main thread.
 */
#include "scribwell/app/App/Notifications.h"

#include <QApplication>
#include <QWidget>

#include "platform/mainloop/MainQueue.h"
#include "platform/notify/DesktopNotifications.h"
#include "platform/text/PrintableText.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/PresentWindow.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/UpdateBanner.h"

namespace scribwell {
namespace {
void raiseWindows() { bringWindowsForward("update-banner"); }
}  // namespace

Notifications::Notifications(bool runsAsApplication, UpdateBanner* notices, QObject* parent)
    : QObject(parent),
      activate(raiseWindows),
      runsAsApplication_(runsAsApplication),
      notices_(notices),
      service_(new platform::DesktopNotifications(QStringLiteral("Vesk"), this)) {
    connect(service_, &platform::DesktopNotifications::clicked, this, &Notifications::clicked);
    // Once a notification is closed its payload goes, so a later click signal with that id opens
    // nothing.
    connect(service_, &platform::DesktopNotifications::closed, this, [this](std::uint32_t id) { issued_.erase(id); });
}

Notifications::~Notifications() = default;

Notifications& Notifications::shared() {
    // Lives until the process ends, like the banner it falls back to. Only
    // the tray application (the process with windows) shows notices, from an
    // installation or a build folder alike; a command-line copy shows none.
    static auto* banner = new UpdateBanner;
    // The cast is evaluated once, on first use, so the QApplication must already exist by then;
    // otherwise this instance stays silent for the whole process.
    static auto* instance =
        new Notifications(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr, banner);
    return *instance;
}

void Notifications::install(OnOpen onOpen) {
    if (!runsAsApplication_) return;
    delegate_ = Delegate{std::move(onOpen)};
    if (notices_)
        notices_->onInstall = [this] {
            // Reads noticeSession_ at the moment of the click, so the banner opens the session of
            // the latest fallback notice.
            if (delegate_ && delegate_->onOpen) delegate_->onOpen(noticeSession_);
        };
}

Notifications::Session Notifications::session(const QVariantMap& userInfo) {
    auto it = userInfo.find(QString::fromLatin1(sessionKey));
    if (it == userInfo.end() || it->typeId() != QMetaType::QString) return std::nullopt;
    return std::filesystem::path(it->toString().toStdString());
}

// Runs `then` at once when the answer is known; until then callers queue up and are served in
// order of arrival.
void Notifications::withAuthorization(std::function<void(bool)> then) {
    if (authorization_) {
        then(*authorization_);
        return;
    }
    waiting_.push_back(std::move(then));
    if (asking_) return;
    asking_ = true;
    // The one question per process: is there a notification service? The
    // answer holds until the process ends.
    service_->probe([this](bool available) {
        // Stored before the queue is run, so a callback that posts again gets its answer directly
        // instead of joining a queue nobody will empty.
        authorization_ = available;
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& w : waiting) w(available);
    });
}

void Notifications::post(const std::string& title, const std::string& body, const Session& opening,
                         const std::optional<std::string>& replacing, bool brief) {
    if (!runsAsApplication_) return;
    QVariantMap userInfo;
    if (opening) userInfo.insert(QString::fromLatin1(sessionKey), QString::fromStdString(opening->string()));
    withAuthorization([=, this](bool granted) {
        if (!granted) {
            fallback(title, body, opening, brief);
            return;
        }
        if (replacing) {
            // An empty function in the slot marks a post on its way. With A, B and C posted under
            // one key before A's id arrives, B is parked, C overwrites it, and when A comes back
            // as 7, C goes out replacing 7.
            auto [slot, first] = replacingInFlight_.try_emplace(*replacing);
            if (!first) {
                slot->second = [=, this] { post(title, body, opening, replacing, brief); };
                return;
            }
        }
        platform::DesktopNotifications::Request request;
        request.title = QString::fromStdString(title);
        request.body = QString::fromStdString(body);
        if (replacing)
            if (auto it = replacing_.find(*replacing); it != replacing_.end()) request.replacesId = it->second;
        service_->notify(request, [=, this](std::optional<std::uint32_t> id, const QString&) {
            if (!id) {
                fallback(title, body, opening, brief);
            } else {
                // Erase comes before insert because the service may return the same id for a
                // replacement; the other order would drop the new payload.
                if (request.replacesId != 0) issued_.erase(request.replacesId);
                issued_[*id] = userInfo;
                if (replacing) replacing_[*replacing] = *id;
            }
            if (!replacing) return;
            auto slot = replacingInFlight_.find(*replacing);
            if (slot == replacingInFlight_.end()) return;
            auto next = std::move(slot->second);
            // The slot is freed before the parked post runs, since that post claims the same key
            // and would otherwise park itself for good. A failed send gets here too, so it does
            // not block the key.
            replacingInFlight_.erase(slot);
            if (next) next();
        });
    });
}

void Notifications::fallback(const std::string& title, const std::string& body, const Session& opening,
                             bool brief) {
    // Set even when empty, so a notice without a session does not inherit the folder of the one
    // before.
    noticeSession_ = opening;
    if (!notices_) return;
    std::optional<QString> action;
    if (opening) action = localisedQString("Open", "Открыть");
    notices_->present(QString::fromStdString(title), QString::fromStdString(body), action, brief ? 5.0 : 15.0);
}

void Notifications::clicked(std::uint32_t id, const QString&) {
    // Without an installed delegate a click reaches nobody.
    if (!delegate_) return;
    auto it = issued_.find(id);
    if (it == issued_.end()) return;  // not one of ours
    // Copied out before the windows are raised, so the handler does not depend on the entry still
    // being there.
    auto opened = session(it->second);
    if (activate) activate();
    if (delegate_->onOpen) delegate_->onOpen(opened);
}

void notifyUser(std::string title, std::string body, std::optional<std::filesystem::path> opening,
                std::optional<std::string> replacing, bool brief) {
    // A notice names meetings and files as a listing does: what would hide
    // or reorder its text, or shows nothing, is left out.
    title = platform::PrintableText::name(title);
    body = platform::PrintableText::name(body, platform::PrintableText::Breaks::asLineFeeds);
    platform::MainQueue::post([=] { Notifications::shared().post(title, body, opening, replacing, brief); });
}

}  // namespace scribwell
