#pragma once
// Typed failures.
//
// Every subsystem names its failures with an `enum class` whose case names are
// the wire and log codes ("deadlineExceeded", "identityNotRegistered"). A
// failure travels as one exception type, `Error`, that carries the enumeration's
// name, the case name and an optional detail text; callers branch with
// `Error::is(code)`. Parsers that answer "not my kind of input" return
// `std::nullopt` instead of throwing.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/enum_names.h"

namespace varn::support {

class Error : public std::exception {
 public:
  // `domain` names the code's enumeration ("TolmError"), `code` is the case
  // name, `value` the case's underlying integer.
  Error(std::string domain, std::string code, long long value, std::string detail = {});

  template <NamedEnum E>
  explicit Error(E code, std::string detail = {})
      : Error(std::string(enumTypeName<E>()), std::string(rawValue(code)),
              static_cast<long long>(code), std::move(detail)) {}

  const std::string& domain() const noexcept { return domain_; }
  const std::string& code() const noexcept { return code_; }
  long long value() const noexcept { return value_; }
  const std::string& detail() const noexcept { return detail_; }

  // "code" or "code: detail".
  const char* what() const noexcept override { return what_.c_str(); }

  template <NamedEnum E>
  bool is(E c) const noexcept {
    return domain_ == enumTypeName<E>() && value_ == static_cast<long long>(c);
  }

  // The code as a value of `E`, when the error is of that enumeration.
  template <NamedEnum E>
  std::optional<E> as() const noexcept {
    if (domain_ != enumTypeName<E>()) return std::nullopt;
    return static_cast<E>(value_);
  }

 protected:
  // Replaces the detail text (and with it `what()`).
  void setDetail(std::string detail);

 private:
  std::string domain_;
  std::string code_;
  long long value_;
  std::string detail_;
  std::string what_;
};

template <NamedEnum E>
[[noreturn]] void raise(E code, std::string detail = {}) {
  throw Error(code, std::move(detail));
}

// What `decode` answers, or no value when it refuses with a typed error (the
// one way every decoder of outside input refuses), for input where "not of
// this kind" means nothing to do. Any other failure passes on. JSON records
// have `tryDecodeJson` (support/json_codec.h).
template <class F>
auto tryDecode(F&& decode) -> std::optional<std::remove_cvref_t<std::invoke_result_t<F&>>> {
  try {
    return decode();
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace varn::support
