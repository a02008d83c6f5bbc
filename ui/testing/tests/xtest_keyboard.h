#pragma once
// Real keys through the X server: its XTEST extension presses and releases
// them as a keyboard does, so that they reach the window the server gives
// the input focus to as a user's keys would (the platform's key events, an
// input method's filter, auto-repeat off). Over libxcb alone
// (tests/xtest_input.h).
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/testing/tests/xtest_input.h"

namespace xtest_keyboard {

// Keysyms of the keys a walk presses (X11/keysymdef.h).
inline constexpr std::uint32_t kTab = 0xff09;
inline constexpr std::uint32_t kReturn = 0xff0d;
inline constexpr std::uint32_t kKeypadEnter = 0xff8d;
inline constexpr std::uint32_t kEscape = 0xff1b;
inline constexpr std::uint32_t kUp = 0xff52;
inline constexpr std::uint32_t kDown = 0xff54;
inline constexpr std::uint32_t kPageUp = 0xff55;
inline constexpr std::uint32_t kPageDown = 0xff56;
inline constexpr std::uint32_t kHome = 0xff50;
inline constexpr std::uint32_t kEnd = 0xff57;
inline constexpr std::uint32_t kShift = 0xffe1;
inline constexpr std::uint32_t kControl = 0xffe3;
inline constexpr std::uint32_t kSpace = 0x20;

class Keyboard {
 public:
  Keyboard() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    first_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_query_extension_reply_t* extension = xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, 5, "XTEST"), nullptr);
    const bool present = extension && extension->present;
    std::free(extension);
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first_, static_cast<std::uint8_t>(count)), nullptr);
    if (!mapping) return;
    perKey_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    std::free(mapping);
    usable_ = present && perKey_ > 0;
  }
  ~Keyboard() { xcb_disconnect(connection_); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The server has the extension and a keyboard map.
  bool usable() const { return usable_; }

  // The input focus to that window (the keys go where it is).
  void focus(std::uint32_t window) {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(connection_);
  }

  // The key pressed and let go, with the keys of `held` held down around it.
  bool tap(std::uint32_t keysym, std::initializer_list<std::uint32_t> held = {}) {
    const std::optional<std::uint8_t> code = keycode(keysym);
    if (!code) return false;
    for (const std::uint32_t modifier : held) {
      if (const auto down = keycode(modifier)) fake(XCB_KEY_PRESS, *down);
    }
    fake(XCB_KEY_PRESS, *code);
    fake(XCB_KEY_RELEASE, *code);
    for (const std::uint32_t modifier : held) {
      if (const auto up = keycode(modifier)) fake(XCB_KEY_RELEASE, *up);
    }
    xcb_aux_sync();
    return true;
  }
  // Lower-case letters, digits and blanks, one key each.
  bool type(std::string_view text) {
    for (const char c : text) {
      if (!tap(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }

 private:
  std::optional<std::uint8_t> keycode(std::uint32_t keysym) const {
    for (std::size_t i = 0; i < keysyms_.size(); ++i) {
      // The key's first keysym: the one it gives without Shift.
      if (i % perKey_ == 0 && keysyms_[i] == keysym) return static_cast<std::uint8_t>(first_ + i / perKey_);
    }
    return std::nullopt;
  }
  void fake(std::uint8_t type, std::uint8_t detail) { xtest_input::fake(connection_, root_, type, detail); }
  // Every request so far handled by the server.
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  std::uint8_t first_ = 0;
  std::uint8_t perKey_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  bool usable_ = false;
};

}  // namespace xtest_keyboard
