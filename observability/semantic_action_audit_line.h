#pragma once
// One audit record of a semantic action that a local tool asked for, and the
// JSON coding of the UI automation channel's documents.
//
// The line encodes as one compact JSON object with its keys sorted ("action",
// "durationMs", "failureCode", "key", "ok", "ts"); an absent failure code or
// duration is left out; "ts" is ISO 8601 UTC with milliseconds and "Z".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/date.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::observability {

struct SemanticActionAuditLine {
  support::Date ts;                       // when the action was answered
  std::string key;                        // the shortened idempotency key of the request
  std::string action;                     // the action's name
  bool ok = false;                        // whether it succeeded
  std::optional<std::string> failureCode;  // the failure code when it did not
  std::optional<std::int64_t> durationMs;  // elapsed milliseconds

  friend bool operator==(const SemanticActionAuditLine&, const SemanticActionAuditLine&) = default;

  template <class S = SemanticActionAuditLine>
  static auto jsonFields() {
    return support::FieldTable{support::field("ts", &S::ts),
                               support::field("key", &S::key),
                               support::field("action", &S::action),
                               support::field("ok", &S::ok),
                               support::field("failureCode", &S::failureCode),
                               support::field("durationMs", &S::durationMs)};
  }
};

// How the automation channel writes and reads its documents: compact text,
// keys sorted, "/" written as "\/", no trailing newline, dates as ISO 8601
// UTC with three digits of milliseconds and "Z" (reading takes only that
// form and refuses any other with "invalid ISO8601 date: <text>").
struct SemanticWireCoding {
  static support::JsonOptions jsonOptions() { return {.dateForm = support::DateForm::iso8601Milliseconds}; }
  static support::JsonWriteStyle writeStyle() { return {.pretty = false, .escapeSlashes = true}; }

  // A document's JSON value as text. Throws `Error(JsonWriteError)` for a
  // number that is not finite.
  static std::string write(const support::Json& value);

  // The line's JSON text (no line terminator). Throws what the JSON writer throws.
  static std::string encode(const SemanticActionAuditLine& line);
  // A line read back from its text; throws `support::DecodeError`.
  static SemanticActionAuditLine decodeAuditLine(std::string_view text);
};

}  // namespace varn::observability
