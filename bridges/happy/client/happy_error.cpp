/*
 * Builds the Happy errors through one private constructor and recovers them from exception
 * pointers.
 */
#include "bridges/happy/client/happy_error.h"

#include "support/utf8.h"

namespace varn::happy {

// Only http puts the status into the message, as in "404 not found", while text_ keeps the bare
// body. The base is initialised first, so it reads `text` before the move.
HappyError::HappyError(HappyErrorCode kind, int status, std::string text)
    : support::Error(kind, kind == HappyErrorCode::http ? std::to_string(status) + " " + text : text),
      kind_(kind),
      status_(status),
      text_(std::move(text)) {}

HappyError HappyError::http(int status, std::string body) { return {HappyErrorCode::http, status, std::move(body)}; }
HappyError HappyError::malformed(std::string text) { return {HappyErrorCode::malformed, 0, std::move(text)}; }
HappyError HappyError::cryptoFailed(std::string text) { return {HappyErrorCode::cryptoFailed, 0, std::move(text)}; }

std::string HappyError::bodyPrefix(std::string_view body) {
  const std::string_view prefix = body.substr(0, std::min<std::size_t>(body.size(), 300));
  return support::isValidUtf8(prefix) ? std::string(prefix) : std::string();
}

// Returns a copy of the error; a null pointer and exceptions of other types give nullopt.
std::optional<HappyError> happyErrorOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const HappyError& e) {
    return e;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace varn::happy
