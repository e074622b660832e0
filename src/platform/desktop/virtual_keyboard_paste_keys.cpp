#include "platform/desktop/virtual_keyboard_paste_keys.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// zwp_virtual_keyboard_unstable_v1, written out here: the protocol's description ships with
// the compositor's sources, not with a Debian package.
const wl_interface *const noTypes[] = {nullptr, nullptr, nullptr, nullptr};
const wl_message keyboardRequests[] = {
    {"keymap", "uhu", const_cast<const wl_interface **>(noTypes)},
    {"key", "uuu", const_cast<const wl_interface **>(noTypes)},
    {"modifiers", "uuuu", const_cast<const wl_interface **>(noTypes)},
    {"destroy", "", const_cast<const wl_interface **>(noTypes)},
};
const wl_interface keyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4, keyboardRequests, 0,
                                        nullptr};
const wl_interface *const createTypes[] = {&wl_seat_interface, &keyboardInterface};
const wl_message managerRequests[] = {
    {"create_virtual_keyboard", "on", const_cast<const wl_interface **>(createTypes)}};
const wl_interface managerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1, managerRequests,
                                       0, nullptr};
enum KeyboardRequest : std::uint32_t { Keymap = 0, Key = 1, Modifiers = 2, Destroy = 3 };
constexpr std::uint32_t KeymapFormatXkbV1 = 1;
constexpr std::uint32_t Pressed = 1;
constexpr std::uint32_t Released = 0;

struct Globals
{
    wl_seat *seat = nullptr;
    wl_proxy *manager = nullptr;
};

void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, "wl_seat") == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat *>(
            wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, managerInterface.name) == 0 && !globals->manager)
        globals->manager = static_cast<wl_proxy *>(
            wl_registry_bind(registry, name, &managerInterface, 1));
}
void onGlobalRemoved(void *, wl_registry *, std::uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemoved};

std::uint32_t nowMs()
{
    using namespace std::chrono;
    return std::uint32_t(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct KeymapDeleter
{
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
struct ContextDeleter
{
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapDeleter>;

KeymapPtr compileKeymap()
{
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return {};
    // Every name given: the user's XKB_DEFAULT_* variables must not move the chord's keys.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    return KeymapPtr(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// The modifier bit a key sets while held; 0 for other keys.
std::uint32_t modifierMask(xkb_keymap *keymap, std::uint32_t code)
{
    const char *name = code == KEY_LEFTCTRL ? XKB_MOD_NAME_CTRL
                       : code == KEY_LEFTSHIFT ? XKB_MOD_NAME_SHIFT
                                                 : nullptr;
    if (!name)
        return 0;
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : (1u << index);
}

struct DisplayCloser
{
    void operator()(wl_display *display) const { wl_display_disconnect(display); }
};

std::expected<void, QString> pressKeys(std::vector<std::uint32_t> codes)
{
    const KeymapPtr keymap = compileKeymap();
    char *text = keymap ? xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1)
                        : nullptr;
    if (!text)
        return std::unexpected(u"The virtual keyboard's keymap could not be built (is xkb-data "
                               "installed?)"_s);
    const std::size_t size = std::strlen(text) + 1; // the keymap is sent with its final NUL
    const int fd = memfd_create("velmora-keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text, size) == ssize_t(size);
    std::free(text);
    if (!written) {
        if (fd >= 0)
            close(fd);
        return std::unexpected(u"The virtual keyboard's keymap could not be stored"_s);
    }

    std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
    if (!display) {
        close(fd);
        return std::unexpected(u"The virtual keyboard could not reach the Wayland display"_s);
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(registry, &registryListener, &globals);
    if (wl_display_roundtrip(display.get()) < 0 || !globals.seat || !globals.manager) {
        close(fd);
        return std::unexpected(u"The compositor offers no virtual keyboard"_s);
    }
    auto *keyboard = wl_proxy_marshal_constructor(globals.manager, 0,
                                                  &keyboardInterface, globals.seat, nullptr);
    wl_proxy_marshal(keyboard, Keymap, KeymapFormatXkbV1, fd, std::uint32_t(size));
    close(fd);
    if (wl_display_roundtrip(display.get()) < 0)
        return std::unexpected(u"The compositor refused the virtual keyboard"_s);

    // Modifiers first, each one's bit held from its press; the key; then all in reverse.
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
    std::uint32_t held = 0;
    for (const std::uint32_t code : codes) {
        wl_proxy_marshal(keyboard, Key, nowMs(), code, Pressed);
        if (const std::uint32_t mask = modifierMask(keymap.get(), code)) {
            held |= mask;
            wl_proxy_marshal(keyboard, Modifiers, held, 0u, 0u, 0u);
        }
        wl_display_flush(display.get());
        pause();
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        wl_proxy_marshal(keyboard, Key, nowMs(), *code, Released);
        if (const std::uint32_t mask = modifierMask(keymap.get(), *code)) {
            held &= ~mask;
            wl_proxy_marshal(keyboard, Modifiers, held, 0u, 0u, 0u);
        }
        wl_display_flush(display.get());
        pause();
    }
    const bool delivered = wl_display_roundtrip(display.get()) >= 0;
    wl_proxy_marshal(keyboard, Destroy);
    wl_proxy_destroy(keyboard);
    wl_display_roundtrip(display.get());
    wl_proxy_destroy(globals.manager);
    wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    if (!delivered)
        return std::unexpected(u"The virtual keyboard did not send the paste keys"_s);
    return {};
}

} // namespace

std::optional<std::vector<std::uint32_t>> VirtualKeyboardPasteKeys::keyCodesFor(
    const QString &chord)
{
    const QStringList parts = chord.split(u'+');
    std::vector<std::uint32_t> codes;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString name = parts[i].trimmed().toLower();
        if (name == u"ctrl" || name == u"control")
            codes.push_back(KEY_LEFTCTRL);
        else if (name == u"shift")
            codes.push_back(KEY_LEFTSHIFT);
        else
            return std::nullopt;
    }
    const QString key = parts.last().trimmed().toLower();
    if (key == u"v")
        codes.push_back(KEY_V);
    else if (key == u"insert")
        codes.push_back(KEY_INSERT);
    else
        return std::nullopt;
    return codes;
}

QByteArray VirtualKeyboardPasteKeys::keymap()
{
    const KeymapPtr compiled = compileKeymap();
    char *text = compiled ? xkb_keymap_get_as_string(compiled.get(), XKB_KEYMAP_FORMAT_TEXT_V1)
                          : nullptr;
    const QByteArray result(text ? text : "");
    std::free(text);
    return result;
}

QCoro::Task<QString> VirtualKeyboardPasteKeys::focusedWindowClass()
{
    co_return QString();
}

QCoro::Task<std::expected<void, QString>> VirtualKeyboardPasteKeys::sendChord(QString chord)
{
    auto codes = keyCodesFor(chord);
    if (!codes)
        co_return std::unexpected(u"Unknown paste keys: "_s + chord);
    // A few round trips to the compositor: off the interface's thread.
    auto press = QtConcurrent::run(&pressKeys, std::move(*codes));
    co_return co_await std::move(press);
}

} // namespace velmora
