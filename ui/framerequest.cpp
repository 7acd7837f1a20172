#include "ui/framerequest.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

namespace ui {

namespace {

// A window manager answers within milliseconds; this leaves room for a busy
// machine without holding the window back noticeably where none comes.
constexpr auto kAnswerTime = std::chrono::milliseconds(500);

// Replies of xcb are malloc'ed.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> Own(Reply* reply)
{
    return Owned<Reply>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name)
{
    const auto reply = Own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a window's property, when it holds some of the type.
Owned<xcb_get_property_reply_t> Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type, std::uint32_t values)
{
    auto reply = Own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, values), nullptr));
    if (reply && (reply->type != type || reply->format != 32))
        reply.reset();
    return reply;
}

}  // namespace

std::optional<QMargins> AskForFrame(const QWidget& window)
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window.internalWinId())
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());

    const auto tree = Own(xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t root = tree->root;
    const xcb_atom_t supportedAtom = Atom(connection, "_NET_SUPPORTED");
    const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
    if (supportedAtom == XCB_ATOM_NONE || request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE)
        return std::nullopt;

    // Only a window manager that says it answers is asked.
    const auto supported = Property(connection, root, supportedAtom, XCB_ATOM_ATOM, 4096);
    if (!supported)
        return std::nullopt;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    const int count = xcb_get_property_value_length(supported.get()) / 4;
    bool offered = false;
    for (int i = 0; i < count && !offered; ++i)
        offered = atoms[i] == request;
    if (!offered)
        return std::nullopt;

    // The EWMH's request: a client message to the root window about ours.
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    // The answer is the frame's left, right, top and bottom, put on our
    // window. Waiting here, without an event loop, keeps every other event
    // for later, as a window that is being built expects.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    for (;;) {
        if (const auto answer = Property(connection, id, extents, XCB_ATOM_CARDINAL, 4);
            answer && xcb_get_property_value_length(answer.get()) == 16) {
            const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get()));
            return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]), static_cast<int>(sides[1]),
                            static_cast<int>(sides[3]));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace ui
