#pragma once
// Log records and their one-line JSON form.
//
// A `LogRecord` is a plain value: when, how severe, which category, a message,
// optional correlation key, event name and duration, and structured fields
// whose values carry their own privacy mark. `jsonLine()` renders the record as
// the single JSON line that every sink stores (memory ring, log files, the
// diagnostics bundle); the layout is described in observability/LOG_FORMAT.md.
//
// Rendering never fails: invalid UTF-8 in any text is written as U+FFFD, so
// every line is valid JSON. Private field values never reach the line. Every
// other text (category, message, correlation key, event, field keys and public
// values) is written with the home directory shown as "~"; then the message is
// cut after `maxMessageBytes` bytes and public values after
// `maxFieldValueBytes`. All functions are pure (apart from reading the
// home directory) and safe to call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "observability/log_fields.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/text.h"

namespace varn::observability {

// Severity, lowest first; the enumerators compare in this order.
VARN_ENUM(LogLevel, debug, info, warning, error, fault)

struct LogRecord {
  // The largest public field value, in UTF-8 bytes, written unchanged.
  static constexpr std::size_t maxFieldValueBytes = 2048;
  // The largest message, in UTF-8 bytes, written unchanged; a longer one is
  // cut like a field value, so one record cannot make a line of any size.
  static constexpr std::size_t maxMessageBytes = 16384;
  // U+2026 followed by "[truncated]": 14 bytes.
  static constexpr std::string_view truncationSuffix = "\xE2\x80\xA6[truncated]";
  static constexpr std::string_view redactedText = "<redacted>";

  support::Date ts;
  LogLevel level = LogLevel::info;
  std::string category;
  std::string message;
  std::optional<std::string> corr;
  std::optional<std::string> event;
  std::optional<std::int64_t> durationMs;
  LogFields fields;

  friend bool operator==(const LogRecord&, const LogRecord&) = default;

  // The record as one JSON object without a line terminator, with the current
  // user's home directory (support::homeDirectory) redacted.
  std::string jsonLine() const;
  // The same with an explicit home directory path (as the platform reports it).
  std::string jsonLine(std::string_view homeDirectory) const;

  // Every occurrence of `homeDirectory` (plain, case-sensitive substring)
  // replaced by "~"; unchanged when the path has fewer than two characters.
  static std::string redactHomePaths(std::string_view text);
  static std::string redactHomePaths(std::string_view text, std::string_view homeDirectory);

  // `text` when it has at most maxFieldValueBytes bytes; otherwise the longest
  // prefix of whole scalars that fits, followed by truncationSuffix.
  static std::string truncated(std::string_view text);

  // A JSON string literal, quotes included: \t \n \r \" \\ as short escapes,
  // other controls below U+0020 as \u00xx (lower case), everything else,
  // "/" and U+007F included, unchanged; invalid UTF-8 as U+FFFD.
  static std::string jsonString(std::string_view text);
};

}  // namespace varn::observability
