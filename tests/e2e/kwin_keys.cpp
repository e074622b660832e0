// Keys typed into KWin from a test, through its fake-input protocol (org_kde_kwin_fake_input):
// the events enter KWin's input stack as a keyboard's would, so they reach its global shortcuts
// and the focused window, Wayland or X11. KWin offers the protocol only to a program whose
// desktop entry (found by its absolute path in Exec) lists it under X-KDE-Wayland-Interfaces.
//
//   kwin_keys hold MS KEY...   presses the keys in order, holds them MS milliseconds, releases
//                              them in reverse order
//   kwin_keys tap KEY...       the same without the hold (a chord, e.g. `tap ctrl v`)
//
// KEY is a name (super, alt, ctrl, shift, space, enter, tab, escape, a letter) or a Linux key
// code. Exit status 1, with why on standard error, when the compositor offers no fake input to
// this program.
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Globals
{
    org_kde_kwin_fake_input *fakeInput = nullptr;
};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
              uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        globals->fakeInput = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

std::optional<uint32_t> keyCode(const std::string &name)
{
    static const std::pair<const char *, uint32_t> named[] = {
        {"super", KEY_LEFTMETA}, {"alt", KEY_LEFTALT},     {"ctrl", KEY_LEFTCTRL},
        {"shift", KEY_LEFTSHIFT}, {"space", KEY_SPACE},    {"enter", KEY_ENTER},
        {"tab", KEY_TAB},         {"escape", KEY_ESC},     {"right", KEY_RIGHT},
        {"left", KEY_LEFT},
    };
    for (const auto &[key, code] : named) {
        if (name == key)
            return code;
    }
    static const uint32_t letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G,
                                       KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M, KEY_N,
                                       KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U,
                                       KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return letters[name[0] - 'a'];
    char *end = nullptr;
    const unsigned long code = std::strtoul(name.c_str(), &end, 10);
    if (!name.empty() && *end == '\0' && code > 0 && code < KEY_MAX)
        return uint32_t(code);
    return std::nullopt;
}

int usage()
{
    std::fputs("usage: kwin_keys hold MS KEY... | tap KEY...\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    int first = 2;
    long holdMs = 0;
    if (command == "hold") {
        char *end = nullptr;
        holdMs = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || holdMs < 0 || argc < 4)
            return usage();
        first = 3;
    } else if (command != "tap") {
        return usage();
    }
    std::vector<uint32_t> keys;
    for (int i = first; i < argc; ++i) {
        const auto code = keyCode(argv[i]);
        if (!code) {
            std::fprintf(stderr, "kwin_keys: unknown key %s\n", argv[i]);
            return 2;
        }
        keys.push_back(*code);
    }

    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("kwin_keys: no Wayland display\n", stderr);
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.fakeInput) {
        std::fputs("kwin_keys: the compositor offers no org_kde_kwin_fake_input (version 4) to "
                   "this program (is its desktop entry with X-KDE-Wayland-Interfaces known?)\n",
                   stderr);
        wl_display_disconnect(display);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(globals.fakeInput, "Velmora end-to-end keys",
                                         "typing keys for a test");
    wl_display_roundtrip(display);

    // Each event is sent and seen by the compositor before the next, with a short pause so
    // that clients see a chord's keys in order.
    const auto send = [&](uint32_t key, bool pressed) {
        org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, key,
                                             pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                     : WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    for (uint32_t key : keys)
        send(key, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        send(*it, false);

    const int error = wl_display_get_error(display);
    wl_display_disconnect(display);
    if (error != 0) {
        std::fprintf(stderr, "kwin_keys: the compositor ended the connection (error %d)\n",
                     error);
        return 1;
    }
    return 0;
}
