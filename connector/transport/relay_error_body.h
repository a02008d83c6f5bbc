#pragma once
// The relay service's error body on a failed HTTPS request; two shapes:
//
//   nested  {"error":{"code":"device_gone","reason":"…"}}
//   flat    {"error":"device_gone","reason":"…"}
//
// A member counts only as a string, trimmed of white space and line ends at
// both ends, and not empty. A flat body without a code has no reason either.
// `parse` never fails: anything unreadable gives a body with both absent.
// Values; thread-safe.

#include <optional>
#include <string>

#include "support/bytes.h"

namespace varn::connector {

struct RelayErrorBody {
  std::optional<std::string> code;
  std::optional<std::string> reason;

  static RelayErrorBody parse(support::ByteView body);

  // The device named by the failed request no longer exists on the relay.
  bool isDeviceGone() const { return code == "device_gone"; }

  friend bool operator==(const RelayErrorBody&, const RelayErrorBody&) = default;
};

}  // namespace varn::connector
