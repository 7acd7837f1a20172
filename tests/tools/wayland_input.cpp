// A pointer for a headless Wayland compositor, which has no input devices
// of its own, and the activation tokens that a launcher would get. Reads
// one command a line from standard input and answers each with a line:
//
//   move X Y        the pointer to X, Y of the output   -> ok
//   press B         button B (1 left, 2 middle, 3 right) -> ok
//   release B                                            -> ok
//   token           a new activation token               -> token TEXT
//
// A token is asked for as a launcher asks for one: from a window of its
// own that the pointer entered, with the serial of that event. Compositors
// raise a window only for such a token (sway from 1.10 on); one asked for
// without a window and an event only marks the window as wanting attention.
// The window covers the output for a moment and goes again.
//
// Arguments: the output's width and height. Exits at the end of its input.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

struct Globals
{
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    xdg_activation_v1* activation = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        globals->activation =
            static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    else if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        globals->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        globals->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        globals->shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}

void OnPing(void*, xdg_wm_base* shell, uint32_t serial)
{
    xdg_wm_base_pong(shell, serial);
}

const xdg_wm_base_listener kShell{OnPing};

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry{OnGlobal, OnGlobalRemove};

void OnToken(void* data, xdg_activation_token_v1*, const char* token)
{
    *static_cast<std::string*>(data) = token;
}

const xdg_activation_token_v1_listener kToken{OnToken};

// The launcher's window, and the serial of the pointer's entering it.
struct Launcher
{
    wl_surface* surface = nullptr;
    bool configured = false;
    bool entered = false;
    uint32_t serial = 0;
};

void OnSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial)
{
    xdg_surface_ack_configure(surface, serial);
    static_cast<Launcher*>(data)->configured = true;
}

const xdg_surface_listener kSurface{OnSurfaceConfigure};

void OnEnter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t, wl_fixed_t)
{
    auto* launcher = static_cast<Launcher*>(data);
    if (surface == launcher->surface) {
        launcher->entered = true;
        launcher->serial = serial;
    }
}
void OnLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void OnMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void OnButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}

// The seat is bound at version 1, which has these events alone; later
// versions of the listener have more members.
const wl_pointer_listener kPointer = [] {
    wl_pointer_listener listener{};
    listener.enter = OnEnter;
    listener.leave = OnLeave;
    listener.motion = OnMotion;
    listener.button = OnButton;
    listener.axis = OnAxis;
    return listener;
}();

uint32_t Now()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Linux's codes of the left, middle and right buttons.
uint32_t ButtonCode(int button)
{
    switch (button) {
    case 2:
        return 0x112;
    case 3:
        return 0x111;
    default:
        return 0x110;
    }
}

// A white buffer of the size, or none.
wl_buffer* WhiteBuffer(wl_shm* shm, uint32_t width, uint32_t height)
{
    const std::size_t size = std::size_t{width} * height * 4;
    const int fd = ::memfd_create("wayland_input", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels != MAP_FAILED) {
        std::memset(pixels, 0xFF, size);
        ::munmap(pixels, size);
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                  static_cast<int32_t>(width * 4), WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    return buffer;
}

// A token asked for as a launcher asks: a window over the output, the
// pointer moved into it, and the serial of its entering sent along with
// the token's request. Empty when the window never saw the pointer.
std::string LauncherToken(wl_display* display, const Globals& globals, zwlr_virtual_pointer_v1* pointer,
                          uint32_t width, uint32_t height)
{
    Launcher launcher;
    wl_pointer* seatPointer = wl_seat_get_pointer(globals.seat);
    wl_pointer_add_listener(seatPointer, &kPointer, &launcher);
    launcher.surface = wl_compositor_create_surface(globals.compositor);
    xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(globals.shell, launcher.surface);
    xdg_surface_add_listener(shellSurface, &kSurface, &launcher);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
    xdg_toplevel_set_title(toplevel, "launcher");
    xdg_toplevel_set_fullscreen(toplevel, nullptr);
    wl_surface_commit(launcher.surface);
    while (!launcher.configured && wl_display_dispatch(display) >= 0) {
    }
    wl_buffer* buffer = WhiteBuffer(globals.shm, width, height);
    wl_surface_attach(launcher.surface, buffer, 0, 0);
    wl_surface_damage(launcher.surface, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
    wl_surface_commit(launcher.surface);
    wl_display_roundtrip(display);
    // The pointer goes to and fro inside the window until the window has
    // it: it shows only once the compositor has mapped it.
    for (int attempt = 0; attempt < 100 && !launcher.entered; ++attempt) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), width / 2 + attempt % 2, height / 2, width, height);
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display);
        if (!launcher.entered)
            ::usleep(20000);
    }
    std::string token;
    if (launcher.entered) {
        xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(globals.activation);
        xdg_activation_token_v1_add_listener(request, &kToken, &token);
        xdg_activation_token_v1_set_serial(request, launcher.serial, globals.seat);
        xdg_activation_token_v1_set_surface(request, launcher.surface);
        xdg_activation_token_v1_commit(request);
        while (token.empty() && wl_display_dispatch(display) >= 0) {
        }
        xdg_activation_token_v1_destroy(request);
    }
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(shellSurface);
    wl_surface_destroy(launcher.surface);
    if (buffer)
        wl_buffer_destroy(buffer);
    wl_pointer_destroy(seatPointer);
    wl_display_roundtrip(display);
    return token;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wayland_input WIDTH HEIGHT\n");
        return 2;
    }
    const uint32_t width = static_cast<uint32_t>(std::atoi(argv[1]));
    const uint32_t height = static_cast<uint32_t>(std::atoi(argv[2]));
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland_input: no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &globals);
    wl_display_roundtrip(display);
    if (!globals.seat || !globals.pointers || !globals.activation || !globals.compositor || !globals.shm
        || !globals.shell) {
        std::fprintf(stderr, "wayland_input: the compositor lacks a seat, virtual pointers, activation or windows\n");
        return 1;
    }
    xdg_wm_base_add_listener(globals.shell, &kShell, nullptr);
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.pointers, globals.seat);
    wl_display_roundtrip(display);
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream command(line);
        std::string verb;
        command >> verb;
        if (verb == "move") {
            uint32_t x = 0, y = 0;
            command >> x >> y;
            zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (verb == "press" || verb == "release") {
            int button = 1;
            command >> button;
            zwlr_virtual_pointer_v1_button(pointer, Now(), ButtonCode(button),
                                           verb == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                           : WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (verb == "token") {
            std::cout << "token " << LauncherToken(display, globals, pointer, width, height) << std::endl;
            continue;
        } else {
            std::cout << "unknown" << std::endl;
            continue;
        }
        wl_display_roundtrip(display);
        std::cout << "ok" << std::endl;
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
