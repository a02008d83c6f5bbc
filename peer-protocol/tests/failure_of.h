#pragma once
// The typed failure a piece of code ends with, for tests: the code of
// enumeration E of the support::Error it throws, or none when it throws
// nothing (or something else).

#include <functional>
#include <optional>

#include "support/error.h"

namespace varn::peer_protocol::testing {

template <support::NamedEnum E>
std::optional<E> failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const support::Error& error) {
    return error.as<E>();
  }
  return std::nullopt;
}

}  // namespace varn::peer_protocol::testing
