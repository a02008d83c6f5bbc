#pragma once
// Builders for the Paseo tests: daemon JSON written as text, and error checks.

#include <gtest/gtest.h>

#include <exception>
#include <string_view>

#include "bridges/paseo/wire/paseo_raw_json.h"
#include "support/error.h"

namespace varn::paseo::wire_testing {

inline PaseoRawJSON raw(std::string_view text) {
  auto value = PaseoRawJSON::parse(text, kDaemonText);
  if (!value) throw std::invalid_argument("test JSON does not parse: " + std::string(text));
  return *value;
}

inline PaseoJsonObject object(std::string_view text) {
  const PaseoRawJSON value = raw(text);
  if (!value.objectValue()) throw std::invalid_argument("test JSON is no object");
  return *value.objectValue();
}

// The code of the support::Error that `f` throws, or "" when it throws none.
template <class F>
std::string errorCode(F&& f) {
  try {
    f();
  } catch (const support::Error& error) {
    return error.code();
  }
  return "";
}

// Whether `error` is the support::Error `code` (false for none or another error).
template <class Code>
bool errorIs(std::exception_ptr error, Code code) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    return e.is(code);
  } catch (...) {
    // Another error is not the code.
  }
  return false;
}

}  // namespace varn::paseo::wire_testing
