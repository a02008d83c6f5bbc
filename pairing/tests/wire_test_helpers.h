#pragma once
// Helpers shared by the pairing tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/error.h"
#include "support/uuid.h"

namespace varn::pairing::testing {

inline support::Bytes hex(std::string_view text) {
  auto bytes = support::hexDecode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(support::Bytes{});
}

inline support::Uuid uuid(std::string_view text) {
  auto id = support::Uuid::parse(text);
  EXPECT_TRUE(id.has_value()) << text;
  return id.value_or(support::Uuid{});
}

inline std::string text(const support::Bytes& bytes) { return support::toString(bytes); }

// "Domain.code" or "Domain.code: detail" of what `f` throws, "returned" when
// it returns.
template <class F>
std::string outcomeOf(F&& f) {
  try {
    f();
  } catch (const support::Error& e) {
    return e.domain() + "." + e.what();
  }
  return "returned";
}

}  // namespace varn::pairing::testing
