/*
 * Reads the startup id of a launch from the environment and tells an X11 desktop that this launch
 * is over. The message is sent to the root window as a series of client messages, all from one
 * short-lived window that ties the pieces together.
 */
#include "Quillmoor/Shell/StartupNotification.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace quillmoor::StartupNotification {

namespace {

    xcb_atom_t atom(xcb_connection_t* connection, const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        // XCB_NONE when the server gives no reply.
        return reply ? reply->atom : XCB_NONE;
    }

    // Values are quoted as the protocol quotes them.
    std::string removeMessage(const std::string& id)
    {
        // An id of a"b becomes "a\"b".
        std::string quoted = "\"";
        for (char c : id) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        return "remove: ID=" + quoted + "\"";
    }

}

std::string launchID()
{
    // getenv gives null when the variable isn't set, and a std::string can't be made from null.
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    return id ? id : "";
}

void complete(const std::string& id)
{
    // Null without an application or on a platform other than X11; `complete` then does nothing.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    auto* connection = x11 ? x11->connection() : nullptr;
    if (id.empty() || !connection)
        return;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The protocol's messages come from a window of the sender's, in pieces of 20 bytes, the
    // first marked as the beginning; the closing zero byte is part of the message.
    xcb_window_t sender = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, screen->root, -1, -1, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    std::string message = removeMessage(id);
    message.push_back('\0');
    xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    // A message of 45 bytes goes out as 20, 20 and 5; each event starts zeroed, so the last piece
    // is padded with zeros.
    for (size_t offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.data() + offset, std::min<size_t>(20, message.size() - offset));
        xcb_send_event(
            connection, 0, screen->root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
    }
    xcb_destroy_window(connection, sender);
    // xcb queues requests; without the flush they could stay unsent in a launch that is about to
    // end.
    xcb_flush(connection);
}

}
