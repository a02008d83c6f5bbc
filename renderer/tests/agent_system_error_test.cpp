/*
 * Pins down which texts `AgentSystemError::decode` accepts and what it takes from them. One test
 * runs a table of whole texts against the expected status and code, or against no value. The other
 * tests both sides of the code length and envelope size limits with generated texts.
 */
#include "renderer/agent_system_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace agent_system_error_test {

using varn::renderer::AgentSystemError;

// One row of the table; `expected` without a value means that the text must not decode, and `name`
// is printed when the row fails.
struct Case {
  const char* name;
  std::string text;
  std::optional<AgentSystemError> expected;
};

// Passing `{}` for either argument expects that field to be absent, which differs from expecting
// no error at all.
AgentSystemError error(std::optional<std::int64_t> status, std::optional<std::string> code) {
  return AgentSystemError{status, std::move(code)};
}

TEST(AgentSystemError, DecodesExactlyTheEnvelopeAfterTheMarker) {
  const std::string overloaded =
      R"({"type":"error","status":529,"error":{"type":"overloaded_error","message":"Overloaded"}})";
  // The rows fix these rules: the marker opens the text, only white space may stand between it and
  // the brace or after the envelope, and `type` must be "error" beside an `error` object. A status
  // may be absent or null but otherwise must be a number from 400 to 599. An unacceptable code
  // string gives way to the inner type, while a code of the wrong JSON type rejects everything.
  // Either a status or a code must remain.
  const Case cases[] = {
      {"marker, line break, envelope", "[System Error]\n" + overloaded, error(529, "overloaded_error")},
      {"no white space at all", "[System Error]" + overloaded, error(529, "overloaded_error")},
      {"unicode white space", "[System Error]\xE2\x80\x83\xC2\xA0\r\n\t" + overloaded, error(529, "overloaded_error")},
      {"trailing white space", "[System Error] " + overloaded + " \n", error(529, "overloaded_error")},
      {"acceptable code wins over type",
       R"([System Error] {"type":"error","status":500,"error":{"code":"rate_limit","type":"api_error"}})",
       error(500, "rate_limit")},
      {"hyphenated code yields to type",
       R"([System Error] {"type":"error","status":500,"error":{"code":"rate-limit","type":"api_error"}})",
       error(500, "api_error")},
      {"code with a space yields to type",
       R"([System Error] {"type":"error","error":{"code":"rate limit","type":"api_error"}})", error({}, "api_error")},
      {"status without any code", R"([System Error] {"type":"error","status":500,"error":{"type":"bad-type"}})",
       error(500, {})},
      {"code without status", R"([System Error] {"type":"error","error":{"code":"E42"}})", error({}, "E42")},
      {"neither status nor code", R"([System Error] {"type":"error","error":{"type":"not ok"}})", std::nullopt},
      {"status 399", R"([System Error] {"type":"error","status":399,"error":{"code":"x"}})", std::nullopt},
      {"status 400", R"([System Error] {"type":"error","status":400,"error":{}})", error(400, {})},
      {"status 599", R"([System Error] {"type":"error","status":599,"error":{}})", error(599, {})},
      {"status 600", R"([System Error] {"type":"error","status":600,"error":{"code":"x"}})", std::nullopt},
      {"status as text", R"([System Error] {"type":"error","status":"500","error":{}})", std::nullopt},
      {"code as number", R"([System Error] {"type":"error","status":500,"error":{"code":7}})", std::nullopt},
      {"null status is absent", R"([System Error] {"type":"error","status":null,"error":{"code":"x"}})",
       error({}, "x")},
      {"text before the marker", " [System Error] " + overloaded, std::nullopt},
      {"no brace after the marker", "[System Error] oops " + overloaded, std::nullopt},
      {"only the marker", "[System Error]  \n", std::nullopt},
      {"top-level type other than error", R"([System Error] {"type":"fault","status":500,"error":{}})",
       std::nullopt},
      {"missing type", R"([System Error] {"status":500,"error":{"code":"x"}})", std::nullopt},
      {"missing error object", R"([System Error] {"type":"error","status":500})", std::nullopt},
      {"error is not an object", R"([System Error] {"type":"error","status":500,"error":"x"})", std::nullopt},
      {"text after the closing brace", "[System Error] " + overloaded + " and more", std::nullopt},
      {"malformed JSON", R"([System Error] {"type":"error",)", std::nullopt},
      {"invalid UTF-8 in the envelope", "[System Error] {\"type\":\"error\",\"status\":500,\"error\":{\"code\":\"\xFF\"}}",
       std::nullopt},
  };
  // `EXPECT_EQ` rather than `ASSERT_EQ` lets the remaining rows run after a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(AgentSystemError::decode(c.text), c.expected) << c.name;
  }
}

TEST(AgentSystemError, CodeLengthAndEnvelopeSizeHaveExactBounds) {
  // Builds an envelope with neither a status nor an inner type, so the code alone decides whether
  // anything decodes.
  const auto withCode = [](std::size_t length) {
    return "[System Error] {\"type\":\"error\",\"error\":{\"code\":\"" + std::string(length, 'c') + "\"}}";
  };
  EXPECT_EQ(AgentSystemError::decode(withCode(64)), error({}, std::string(64, 'c')));
  // One character over the limit drops the code, and with no status to fall back on the whole
  // result is empty. The empty code below ends the same way.
  EXPECT_EQ(AgentSystemError::decode(withCode(65)), std::nullopt);
  EXPECT_EQ(AgentSystemError::decode(withCode(0)), std::nullopt);

  // An envelope of exactly n bytes from its brace to the end, padded with
  // trailing white space, which the JSON reader accepts.
  const auto ofSize = [](std::size_t n) {
    // `n` must be at least the length of this JSON, or the unsigned subtraction below wraps.
    std::string envelope = R"({"type":"error","status":503,"error":{"code":"busy"}})";
    envelope.append(n - envelope.size(), ' ');
    return "[System Error]\n\n" + envelope;
  };
  // The limit applies from the brace on: with the 14-byte marker and two line breaks this text has
  // 16400 bytes and still decodes. One more space in the envelope rejects it.
  EXPECT_EQ(AgentSystemError::decode(ofSize(16384)), error(503, "busy"));
  EXPECT_EQ(AgentSystemError::decode(ofSize(16385)), std::nullopt);
}

}  // namespace agent_system_error_test
