// The Wayland side of the clipboard holder: owns the clipboard through the
// compositor's data-control protocol, which lets a program without a window
// set it, and serves what it was given until another program takes it.
#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "desktop/clipboardholder.h"
#include "storage/writeall.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace desktop {

namespace {

// A reader that takes longer than this for the whole text is dropped, so
// that it cannot keep the clipboard from others.
constexpr std::chrono::seconds kSendTimeout{10};

struct Holder
{
    const ClipboardFormats* formats = nullptr;
    // The types that programs ask for plain text by, all served with the
    // text's UTF-8 bytes, as Qt and wl-copy offer them.
    std::vector<ClipboardFormat> offered;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    bool taken = false;     // another program set the clipboard
    bool finished = false;  // the seat or its clipboard went
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* holder = static_cast<Holder*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !holder->seat)
        holder->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !holder->manager)
        holder->manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry{OnGlobal, OnGlobalRemove};

// Writes the bytes and closes fd; a reader that goes away early is its own
// affair.
void Send(int fd, std::string_view bytes)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    storage::WriteAll(fd, bytes, storage::RoomUntil(std::chrono::steady_clock::now() + kSendTimeout));
    ::close(fd);
}

void OnSend(void* data, zwlr_data_control_source_v1*, const char* mimeType, int32_t fd)
{
    const auto* holder = static_cast<const Holder*>(data);
    for (const ClipboardFormat& format : holder->offered) {
        if (format.mimeType == mimeType) {
            Send(fd, format.bytes);
            return;
        }
    }
    ::close(fd);
}

void OnCancelled(void* data, zwlr_data_control_source_v1*)
{
    static_cast<Holder*>(data)->taken = true;
}

const zwlr_data_control_source_v1_listener kSource{OnSend, OnCancelled};

// What the clipboard holds is of no interest; each offer is let go at once.
void OnDataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

void OnSelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

void OnFinished(void* data, zwlr_data_control_device_v1*)
{
    static_cast<Holder*>(data)->finished = true;
}

void OnPrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

const zwlr_data_control_device_v1_listener kDevice{OnDataOffer, OnSelection, OnFinished, OnPrimarySelection};

// The formats as offered: each as given, and plain text also by the other
// names programs ask for it.
std::vector<ClipboardFormat> Offered(const ClipboardFormats& formats)
{
    std::vector<ClipboardFormat> offered = formats;
    const auto text = std::find_if(formats.begin(), formats.end(),
                                   [](const ClipboardFormat& format) { return format.mimeType == "text/plain"; });
    if (text == formats.end())
        return offered;
    for (const char* alias : {"text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT"}) {
        const bool present = std::any_of(offered.begin(), offered.end(),
                                         [alias](const ClipboardFormat& format) { return format.mimeType == alias; });
        if (!present)
            offered.push_back({alias, text->bytes});
    }
    return offered;
}

}  // namespace

int ServeWaylandClipboard(const ClipboardFormats& formats,
                          const std::function<void(const std::string& error)>& ready)
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        ready("it cannot reach the Wayland compositor");
        return 1;
    }
    Holder holder;
    holder.formats = &formats;
    holder.offered = Offered(formats);
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &holder);
    wl_display_roundtrip(display);
    if (!holder.seat || !holder.manager) {
        ready(holder.seat ? "the compositor lets no program without a window keep the clipboard "
                            "(it offers no wlr-data-control)"
                          : "the compositor has no seat");
        wl_display_disconnect(display);
        return 1;
    }
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(holder.manager, holder.seat);
    zwlr_data_control_device_v1_add_listener(device, &kDevice, &holder);
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(holder.manager);
    zwlr_data_control_source_v1_add_listener(source, &kSource, &holder);
    for (const ClipboardFormat& format : holder.offered)
        zwlr_data_control_source_v1_offer(source, format.mimeType.c_str());
    zwlr_data_control_device_v1_set_selection(device, source);
    if (wl_display_roundtrip(display) < 0 || holder.taken || holder.finished) {
        ready("the compositor did not give it the clipboard");
        wl_display_disconnect(display);
        return 1;
    }
    ready({});
    while (!holder.taken && !holder.finished && wl_display_dispatch(display) >= 0) {
    }
    zwlr_data_control_source_v1_destroy(source);
    zwlr_data_control_device_v1_destroy(device);
    zwlr_data_control_manager_v1_destroy(holder.manager);
    wl_seat_destroy(holder.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

}  // namespace desktop
