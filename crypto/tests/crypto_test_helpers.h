#pragma once
// Helpers shared by the crypto tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto_error.h"
#include "support/bytes.h"

namespace varn::crypto::testing {

inline support::Bytes hex(std::string_view text) {
  auto bytes = support::hexDecode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(support::Bytes{});
}

// The `support::Error` that `f` throws, or no value when it returns.
template <class F>
std::optional<support::Error> failureOf(F&& f) {
  try {
    f();
  } catch (const support::Error& e) {
    return e;
  }
  return std::nullopt;
}

// "code" or "code: detail" of what `f` throws, "returned" when it returns.
template <class F>
std::string outcomeOf(F&& f) {
  const auto failure = failureOf(std::forward<F>(f));
  return failure ? std::string(failure->domain()) + "." + failure->what() : "returned";
}

}  // namespace varn::crypto::testing
