#pragma once
// Expects a statement to fail with one case of a typed error:
//
//   EXPECT_RAISES(StoreError::notFound, store.load("x")) << "context";
//   ASSERT_RAISES(PeerError::closed, co_await peer.send(frame));
//
// The check fails when the statement ends without an error and when it raises
// another case; its message says which. Any exception that is no
// `support::Error` passes through to the test, as it would from the plain
// statement. ASSERT_ returns from the test function on failure.
//
// Written without a lambda so that the statement may await (in a coroutine
// body) and may name structured bindings of the function around it.

#include <gtest/gtest.h>

#include <string>

#include "support/error.h"

namespace varn::support::testing {

// What the check saw; empty once the awaited case came.
struct RaisesOutcome {
  std::string failure = "it raised nothing";
  explicit operator bool() const { return true; }
};

template <class Kind>
void judgeRaised(RaisesOutcome& outcome, const Error& error, Kind kind) {
  if (error.is(kind)) {
    outcome.failure.clear();
  } else {
    outcome.failure = "it raised " + error.domain() + "." + error.code() + " (" + error.what() + ")";
  }
}

}  // namespace varn::support::testing

#define VARN_RAISES_CONCAT_INNER_(a, b) a##b
#define VARN_RAISES_CONCAT_(a, b) VARN_RAISES_CONCAT_INNER_(a, b)

#define VARN_RAISES_(report, kind, ...)                                                               \
  switch (0)                                                                                          \
  case 0:                                                                                             \
  default:                                                                                            \
    if (::varn::support::testing::RaisesOutcome varn_raises_outcome_{}) {                             \
      try {                                                                                           \
        __VA_ARGS__;                                                                                  \
      } catch (const ::varn::support::Error& varn_raises_error_) {                                    \
        ::varn::support::testing::judgeRaised(varn_raises_outcome_, varn_raises_error_, (kind));     \
      }                                                                                               \
      if (!varn_raises_outcome_.failure.empty()) goto VARN_RAISES_CONCAT_(varn_raises_label_, __LINE__); \
    } else                                                                                            \
      VARN_RAISES_CONCAT_(varn_raises_label_, __LINE__)                                               \
          : report() << "expected " #kind ", but " << varn_raises_outcome_.failure << "\n"

#define EXPECT_RAISES(kind, ...) VARN_RAISES_(ADD_FAILURE, kind, __VA_ARGS__)
#define ASSERT_RAISES(kind, ...) VARN_RAISES_(FAIL, kind, __VA_ARGS__)
