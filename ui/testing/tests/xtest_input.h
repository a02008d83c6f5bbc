#pragma once
// The XTEST extension's one request, FakeInput, over libxcb alone, as its
// protocol gives it: the X server takes it as input from a real device.
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdint>

namespace xtest_input {

// An event of `type` (a key or button press or release, a motion) with
// `detail` (the keycode, the button; 0 for an absolute motion), at root x
// and y for a motion, now, from no device in particular: the request's 36
// bytes written to the server, unflushed.
inline void fake(xcb_connection_t* connection, xcb_window_t root, std::uint8_t type, std::uint8_t detail, int x = 0,
                 int y = 0) {
  struct Request {
    std::uint8_t major = 0;
    std::uint8_t minor = 2;  // FakeInput
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint8_t detail = 0;
    std::uint8_t pad0[2] = {};
    std::uint32_t time = 0;
    std::uint32_t root = 0;
    std::uint8_t pad1[8] = {};
    std::int16_t rootX = 0;
    std::int16_t rootY = 0;
    std::uint8_t pad2[7] = {};
    std::uint8_t device = 0;
  } request;
  static_assert(sizeof(Request) == 36);
  request.type = type;
  request.detail = detail;
  request.root = root;
  request.rootX = static_cast<std::int16_t>(x);
  request.rootY = static_cast<std::int16_t>(y);
  static xcb_extension_t extension{"XTEST", 0};
  static const xcb_protocol_request_t shape{1, &extension, 2, 1};
  iovec parts[3];
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof(request);
  xcb_send_request(connection, 0, parts + 2, &shape);
}

}  // namespace xtest_input
