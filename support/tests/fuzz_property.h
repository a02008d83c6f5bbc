#pragma once
// For libFuzzer targets and the tests that replay their corpora: a broken
// property of a decoder is thrown as `PropertyViolation`, which the fuzzer
// reports as a crash and the replay test as a failure.

#include <stdexcept>

namespace varn::support::testing {

struct PropertyViolation : std::logic_error {
  using std::logic_error::logic_error;
};

inline void require(bool holds, const char* property) {
  if (!holds) throw PropertyViolation(property);
}

}  // namespace varn::support::testing
