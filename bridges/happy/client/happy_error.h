#pragma once
// The error every client of the Happy service throws for its own failures.
//
//   http          a response arrived with a status outside 200 to 299 (0 when
//                 it was no HTTP response); `status()` and `body()`, the first
//                 300 bytes of the response body as UTF-8 (empty when those
//                 bytes are not valid UTF-8, a character cut at byte 300
//                 included)
//   malformed     a local precondition failed or a response is unusable;
//                 `text()` says which ("invalid server URL", "empty token", ...)
//   cryptoFailed  a decryption step failed; `text()`
//
// Thrown as `HappyError`, a `support::Error` of the domain "HappyErrorCode".
// Errors of the HTTP client (net::URLTransportError), of JSON decoding
// (support::DecodeError), of the crypto primitives and cancellation pass
// through unchanged. Two errors are equal when case and payload are equal.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::happy {

VARN_ENUM(HappyErrorCode, http, malformed, cryptoFailed)

class HappyError : public support::Error {
 public:
  static HappyError http(int status, std::string body);
  static HappyError malformed(std::string text);
  static HappyError cryptoFailed(std::string text);

  HappyErrorCode kind() const noexcept { return kind_; }
  int status() const noexcept { return status_; }
  // The body of `http`, the text of the other cases.
  const std::string& text() const noexcept { return text_; }
  const std::string& body() const noexcept { return text_; }

  friend bool operator==(const HappyError& a, const HappyError& b) noexcept {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.text_ == b.text_;
  }

  // The body text of an `http` error: the first 300 bytes when they are valid
  // UTF-8, else the empty text.
  static std::string bodyPrefix(std::string_view body);

 private:
  HappyError(HappyErrorCode kind, int status, std::string text);
  HappyErrorCode kind_;
  int status_;
  std::string text_;
};

std::optional<HappyError> happyErrorOf(const std::exception_ptr& error);

}  // namespace varn::happy
