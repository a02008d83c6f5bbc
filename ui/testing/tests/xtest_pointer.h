#pragma once
// A real pointer through the X server: its XTEST extension moves it and
// presses its first button as a mouse does, so that the press reaches the
// window under it as a user's would (the platform's pointer events, the
// window's own hit testing). Over libxcb alone (tests/xtest_input.h).
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

#include "ui/testing/tests/xtest_input.h"

namespace xtest_pointer {

class Pointer {
 public:
  Pointer() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_query_extension_reply_t* extension = xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, 5, "XTEST"), nullptr);
    usable_ = extension && extension->present;
    std::free(extension);
  }
  ~Pointer() { xcb_disconnect(connection_); }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;

  // The server has the extension.
  bool usable() const { return usable_; }

  // The pointer moved to that point of the screen (in its pixels), its
  // first button pressed and let go there.
  void click(int x, int y) {
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    fake(XCB_BUTTON_PRESS, 1, 0, 0);
    fake(XCB_BUTTON_RELEASE, 1, 0, 0);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  void fake(std::uint8_t type, std::uint8_t detail, int x, int y) { xtest_input::fake(connection_, root_, type, detail, x, y); }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  bool usable_ = false;
};

}  // namespace xtest_pointer
