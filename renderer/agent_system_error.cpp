/*
 * Recognises agent text that reports a failed request and reduces it to a status and a code. The
 * checks run from cheap to costly: marker, white space, opening brace, size, and only then JSON
 * parsing into the two wire structs. The first check that fails ends the decoding with no value,
 * and no state is kept between calls.
 */
#include "renderer/agent_system_error.h"

#include "support/error.h"
#include "support/json_codec.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::renderer {

namespace {

constexpr std::string_view kMarker = "[System Error]";

struct ErrorDetailWire {
  std::optional<std::string> code;
  std::optional<std::string> type;
  template <class S = ErrorDetailWire>
  static auto jsonFields() {
    return support::FieldTable{support::field("code", &S::code), support::field("type", &S::type)};
  }
};

struct ErrorEnvelopeWire {
  std::string type;
  std::optional<std::int64_t> status;
  ErrorDetailWire error;
  template <class S = ErrorEnvelopeWire>
  static auto jsonFields() {
    return support::FieldTable{support::field("type", &S::type), support::field("status", &S::status),
                               support::field("error", &S::error)};
  }
};

// Byte-wise ASCII test, independent of locale. A hyphen, a space or part of a multi-byte character
// makes the value unacceptable.
bool acceptableCode(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->size() > AgentSystemError::kMaxCodeBytes) return false;
  for (const char c : *value) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

// The offset of the first scalar after `from` that is neither white space nor
// a line break; an invalid byte ends the run (it is no white space).
std::size_t skipWhitespace(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size()) {
    const auto scalar = support::decodeUtf8Scalar(text, at);
    // Advances by whole scalars, so white space that takes several bytes is skipped completely.
    if (!scalar || !support::isWhitespaceOrNewline(scalar->scalar)) break;
    at += scalar->length;
  }
  return at;
}

}  // namespace

bool operator==(const AgentSystemError&, const AgentSystemError&) = default;

std::optional<AgentSystemError> AgentSystemError::decode(std::string_view text) {
  // The cheap refusals come first: this runs on every rebuild of every agent
  // text part while a reply streams.
  if (!text.starts_with(kMarker)) return std::nullopt;
  const std::size_t start = skipWhitespace(text, kMarker.size());
  if (start >= text.size() || text[start] != '{') return std::nullopt;
  const std::string_view envelope = text.substr(start);
  if (envelope.size() > kMaxEnvelopeBytes) return std::nullopt;

  // A parse or decoding failure becomes an empty result here and is treated as ordinary text.
  const auto wire = support::tryDecode(
      [&] { return support::decodeJson<ErrorEnvelopeWire>(support::parseJson(envelope)); });
  if (!wire || wire->type != "error") return std::nullopt;
  // A status out of range rejects the whole text, whereas an unacceptable code below is merely
  // passed over.
  if (wire->status && (*wire->status < 400 || *wire->status >= 600)) return std::nullopt;

  AgentSystemError error;
  error.status = wire->status;
  // For example, code "rate-limit" fails on its hyphen, so type "rate_limit_error" is used
  // instead.
  if (acceptableCode(wire->error.code)) {
    error.code = wire->error.code;
  } else if (acceptableCode(wire->error.type)) {
    error.code = wire->error.type;
  }
  if (!error.status && !error.code) return std::nullopt;
  return error;
}

}  // namespace varn::renderer
