/*
 * Keeps a cached answer to whether the compositor's selection has an owner. The constructor opens
 * an X connection, subscribes to owner changes through hand-built XFIXES requests, then asks for
 * the present owner. From then on a socket notifier drives readEvents, which updates the cache and
 * emits the signal. When the subscription can't be made, compositing() asks the server on each
 * call instead.
 */
#include "platform/desktop/CompositorWatch.h"

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>

#include "platform/env/Environment.h"

namespace platform {
namespace {
// The XFIXES requests and event this needs, as the protocol lays them out;
// the extension's own client library is not needed for three messages.
constexpr uint8_t queryVersion = 0;
constexpr uint8_t selectSelectionInput = 2;
constexpr uint8_t selectionNotify = 0;  // the first of the extension's events
// The three bits make the mask 7. The last two matter when a compositor exits or crashes without
// giving the selection up.
constexpr uint32_t ownerChanges = 1u /* set owner */ | 2u /* owner's window destroyed */ | 4u /* owner's client gone */;

// Sent as raw bytes, so the order and width of the fields are the wire format: 12 bytes here, 16
// in SelectRequest.
struct VersionRequest {
    uint8_t major;
    uint8_t minor;
    uint16_t length;
    uint32_t clientMajor;
    uint32_t clientMinor;
};
struct SelectRequest {
    uint8_t major;
    uint8_t minor;
    uint16_t length;
    uint32_t window;
    uint32_t selection;
    uint32_t mask;
};
struct SelectionNotifyEvent {
    uint8_t responseType;
    uint8_t subtype;
    uint16_t sequence;
    uint32_t window;
    uint32_t owner;
    uint32_t selection;
    uint32_t timestamp;
    uint32_t selectionTimestamp;
};

template <typename Request>
unsigned int send(xcb_connection_t* c, uint8_t major, Request& request, bool hasReply) {
    request.major = major;
    // libxcb fills in the length and needs two slots of its own in front.
    struct iovec parts[3];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    // With no extension given, libxcb writes only the major opcode, so the minor one set in the
    // request stays. The last field says whether the request is void, which must match the
    // protocol or replies are miscounted.
    xcb_protocol_request_t protocol{1, nullptr, major, hasReply ? uint8_t(0) : uint8_t(1)};
    return xcb_send_request(c, hasReply ? XCB_REQUEST_CHECKED : 0, parts + 2, &protocol);
}

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
    // The 0 has the server create a missing atom, so the selection can be followed before a
    // compositor has ever run.
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}
}  // namespace

struct CompositorWatch::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
    uint8_t firstEvent = 0;
    bool follows = false;
    std::unique_ptr<QSocketNotifier> readable;

    ~Connection() {
        // The notifier goes first, as disconnecting closes the descriptor it watches.
        readable.reset();
        if (connection) xcb_disconnect(connection);
    }
};

CompositorWatch::CompositorWatch(const std::string& display, QObject* parent) : QObject(parent) {
    auto x = std::make_unique<Connection>();
    int screen = 0;
    x->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    xcb_connection_t* c = x->connection;
    // An early return leaves x_ null, and the watch then answers false; the local Connection still
    // disconnects.
    if (xcb_connection_has_error(c)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // For ":0.1" the screen is 1: one step reaches its root window, and the selection is
    // "_NET_WM_CM_S1". If the server has fewer screens, rem runs out.
    for (int i = 0; i < screen && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return;
    x->selection = internAtom(c, "_NET_WM_CM_S" + std::to_string(screen));
    if (x->selection == XCB_ATOM_NONE) return;

    const char* name = "XFIXES";
    auto* fixes = xcb_query_extension_reply(c, xcb_query_extension(c, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (fixes && fixes->present) {
        // The extension answers nothing else before its version is agreed.
        VersionRequest version{0, queryVersion, 0, 1, 0};
        xcb_generic_error_t* error = nullptr;
        void* agreed = xcb_wait_for_reply(c, send(c, fixes->major_opcode, version, true), &error);
        if (agreed && !error) {
            SelectRequest select{0, selectSelectionInput, 0, screens.data->root, x->selection, ownerChanges};
            send(c, fixes->major_opcode, select, false);
            x->firstEvent = fixes->first_event;
            x->follows = true;
        }
        std::free(agreed);
        std::free(error);
    }
    std::free(fixes);
    x_ = std::move(x);
    // Asked after the changes are followed, so none falls between.
    compositing_ = askOwner();
    if (x_->follows) {
        x_->readable = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
        connect(x_->readable.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
        // Waiting for the owner's reply may already have moved events from the socket into
        // libxcb's queue, where the notifier wouldn't see them.
        readEvents();  // what came while the owner was asked for
    }
}

CompositorWatch::~CompositorWatch() = default;

CompositorWatch* CompositorWatch::shared() {
    // Checked on each call, so asking before the application exists doesn't fix the answer at
    // null.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    static auto* watch = new CompositorWatch(Environment::get("DISPLAY").value_or(""));  // for the program's life
    return watch;
}

bool CompositorWatch::follows() const { return x_ && x_->follows; }

bool CompositorWatch::askOwner() {
    if (!x_) return false;
    xcb_connection_t* c = x_->connection;
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x_->selection), nullptr);
    if (!reply) return false;
    const bool owned = reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

bool CompositorWatch::compositing() {
    // Without events the cached value is refreshed by a round trip here, and no signal is emitted.
    if (x_ && !x_->follows) compositing_ = askOwner();
    return compositing_;
}

void CompositorWatch::readEvents() {
    if (!x_) return;
    xcb_connection_t* c = x_->connection;
    // Queued events are drained before comparing, so a compositor replaced within one batch
    // (owner, none, owner) emits nothing.
    const bool was = compositing_;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client; masking it leaves the event number.
        if ((event->response_type & 0x7f) == x_->firstEvent + selectionNotify) {
            const auto* notify = reinterpret_cast<const SelectionNotifyEvent*>(event);
            if (notify->selection == x_->selection) compositing_ = notify->owner != XCB_NONE;
        }
        std::free(event);
    }
    // A server that went away sends nothing more.
    if (xcb_connection_has_error(c)) x_->readable->setEnabled(false);
    if (compositing_ != was) Q_EMIT changed(compositing_);
}

}  // namespace platform
