#pragma once
// JSON access shared by the data-plane codec's sources (private; this header
// includes the JSON library).
//
// Reading follows the data plane's rules: keys match exactly; a value of the
// wrong JSON type counts as missing unless a decoder says otherwise; an
// integer field takes an integer token only ("1", never "1.0" or "1e0") whose
// value fits its type, so no JSON number becomes an integer without a range
// check.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_codec_error.h"
#include "connector/model/ecosystem.h"
#include "support/bytes.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace varn::connector::DataPlaneCodec::detail {

using support::Json;

// The document of a payload; no value when the bytes are not JSON (nesting
// deeper than the support library's limit included) or the top-level value is
// neither an object nor an array.
std::optional<Json> parseDocument(support::ByteView bytes);

// The member, or nullptr when it is missing; `object` must be an object.
const Json* member(const Json& object, std::string_view key);

// The member's string, or nullptr when it is missing or not a string.
const std::string* stringMember(const Json& object, std::string_view key);

// The member's string when it is one, as an optional copy.
std::optional<std::string> optionalString(const Json& object, std::string_view key);

// An integer token whose value fits 64 bits signed.
std::optional<std::int64_t> integerValue(const Json& value);
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key);

// The member's Boolean, or nullptr-like no value when missing or not a Boolean.
std::optional<bool> boolMember(const Json& object, std::string_view key);

// The string under `key`, the empty string included; badEnvelope(key) when it
// is missing or not a string.
const std::string& requiredString(const Json& object, std::string_view key);

// The ecosystem named by "eco"; no value when missing, not a string or no raw value.
std::optional<Ecosystem> ecosystemMember(const Json& object);

// Compact text with sorted keys, as bytes.
support::Bytes writeBytes(const Json& value);

// A literal's text, its length known where it is written: for the few
// messages whose text is written directly rather than from a Json value.
template <std::size_t N>
void appendLiteral(std::string& out, const char (&text)[N]) {
  out.append(text, N - 1);
}

// --- body envelopes ---------------------------------------------------------------

struct OpenedEnvelope {
  Ecosystem eco;
  std::int64_t version;
  const Json* body;  // into the document; any JSON type, null included
};

// Checks, in this order: the payload is JSON ("not json"); the message is an
// object with an integer "v" ("envelope"); "v" is among `allowed`
// (unsupportedVersion); "eco" names an ecosystem ("eco"); the body key is
// present (badEnvelope carrying the body key).
// `document` is null when the payload was not JSON; the envelope points into
// it, which is read in place, never copied.
OpenedEnvelope openEnvelope(const Json* document, std::string_view bodyKey, std::initializer_list<std::int64_t> allowed);

// A command envelope from its parsed payload (null: not JSON).
CommandEnvelope decodeCommandDocument(const Json* document);

// The parsed payload to read in place, or null when it was not JSON.
inline const Json* documentOf(const std::optional<Json>& document) { return document ? &*document : nullptr; }

}  // namespace varn::connector::DataPlaneCodec::detail
