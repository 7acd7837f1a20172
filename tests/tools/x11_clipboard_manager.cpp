// A clipboard manager for an X server of a test's own, as desktops run one:
// it owns CLIPBOARD_MANAGER, and when a program that owns the clipboard
// asks it to save the clipboard (SAVE_TARGETS) before it ends, it fetches
// the text, takes the clipboard over and serves that text from then on.
// Prints "ready" once it manages the clipboard, and "saved N" with the
// number of bytes of each text it took over.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Shared by Atom and Notify; main sets both before it calls either.
xcb_connection_t* g_connection = nullptr;
xcb_window_t g_window = 0;

// Owns a reply that xcb allocates with malloc and frees it with std::free when it goes out of
// scope; a null pointer holds nothing.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Interns the name and waits for the reply; with only_if_exists 0 the server creates a missing
// atom, and a failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(g_connection,
                              xcb_intern_atom(g_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Tells the requestor the outcome of its request by echoing its time, selection and target;
// property NONE means refused. The flush sends the event at once rather than with the next
// request.
void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
{
    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(g_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(g_connection);
}

}  // namespace

int main()
{
    g_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(g_connection)) {
        std::fprintf(stderr, "x11_clipboard_manager: no X server\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(g_connection)).data;
    g_window = xcb_generate_id(g_connection);
    // Selection requests reach an owner whatever its event mask; the mask adds only property
    // changes on this window.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // A 1x1 input-only window that is never mapped; it owns the selections and receives the
    // fetched text as a property.
    xcb_create_window(g_connection, XCB_COPY_FROM_PARENT, g_window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t manager = Atom("CLIPBOARD_MANAGER");
    const xcb_atom_t clipboard = Atom("CLIPBOARD");
    const xcb_atom_t saveTargets = Atom("SAVE_TARGETS");
    const xcb_atom_t targets = Atom("TARGETS");
    const xcb_atom_t utf8 = Atom("UTF8_STRING");
    // The property on this program's own window into which the clipboard owner writes the text.
    const xcb_atom_t saved = Atom("X11_CLIPBOARD_MANAGER_SAVED");
    // Owning CLIPBOARD_MANAGER is what makes programs ask this one to save; "ready" comes only
    // after the flush has sent that request.
    xcb_set_selection_owner(g_connection, g_window, manager, XCB_CURRENT_TIME);
    xcb_flush(g_connection);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string text;
    bool owned = false;
    // Ends when xcb_wait_for_event returns null, that is when the connection fails or closes.
    while (xcb_generic_event_t* event = xcb_wait_for_event(g_connection)) {
        const Reply<xcb_generic_event_t> held(event, &std::free);
        // Masking with 0x7F clears the bit set on events sent with SendEvent, so those requests
        // are handled too.
        if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST)
            continue;
        const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (request.selection == manager && request.target == saveTargets) {
            // Fetch the text from the program that is about to end; it
            // answers while it waits for this manager.
            xcb_convert_selection(g_connection, g_window, clipboard, utf8, saved, request.time);
            xcb_flush(g_connection);
            xcb_atom_t got = XCB_ATOM_NONE;
            // Waits for the owner's SelectionNotify alone; any other event arriving meanwhile,
            // another selection request among them, is freed unhandled.
            while (xcb_generic_event_t* answer = xcb_wait_for_event(g_connection)) {
                const Reply<xcb_generic_event_t> heldAnswer(answer, &std::free);
                if ((answer->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
                    // NONE here means the owner refused the conversion.
                    got = reinterpret_cast<xcb_selection_notify_event_t*>(answer)->property;
                    break;
                }
            }
            if (got != XCB_ATOM_NONE) {
                // Deleting the property as it is read (delete 1) leaves it free for the next save;
                // the length 1 << 24 counts 32-bit units.
                Reply<xcb_get_property_reply_t> property(
                    xcb_get_property_reply(g_connection,
                                           xcb_get_property(g_connection, 1, g_window, saved, XCB_GET_PROPERTY_TYPE_ANY,
                                                            0, 1 << 24),
                                           nullptr),
                    &std::free);
                if (property) {
                    text.assign(static_cast<const char*>(xcb_get_property_value(property.get())),
                                static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
                    // From here on this program answers CLIPBOARD requests; each later save
                    // replaces text.
                    xcb_set_selection_owner(g_connection, g_window, clipboard, XCB_CURRENT_TIME);
                    owned = true;
                    std::printf("saved %zu\n", text.size());
                    std::fflush(stdout);
                }
            }
            // owned stays true after any earlier save, so a failed fetch still answers with the
            // property if an earlier one succeeded.
            Notify(request, owned ? request.property : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
        } else if (request.selection == clipboard && owned && request.target == targets) {
            // Two atoms of format 32: the targets this owner serves.
            const xcb_atom_t offered[] = {targets, utf8};
            xcb_change_property(g_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                XCB_ATOM_ATOM, 32, 2, offered);
            Notify(request, request.property);
        } else if (request.selection == clipboard && owned && request.target == utf8) {
            // The whole text goes into one property, as UTF8_STRING of 8-bit units.
            xcb_change_property(g_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8, 8,
                                static_cast<uint32_t>(text.size()), text.data());
            Notify(request, request.property);
        } else {
            // Anything else, CLIPBOARD requests before the first save among them, is refused with
            // NONE.
            Notify(request, XCB_ATOM_NONE);
        }
    }
    xcb_disconnect(g_connection);
    return 0;
}
