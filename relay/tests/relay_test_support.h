#pragma once
// Helpers shared by the relay client's tests.

#include <functional>
#include <optional>

#include "relay/relay_transport_error.h"

namespace varn::relay::testing {

// The relay error `f` throws, or none when it returns.
inline std::optional<RelayError> failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RelayError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace varn::relay::testing
