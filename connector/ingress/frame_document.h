#pragma once
// The JSON document of a decrypted data frame, read in one pass.
//
// A device frame is parsed once on its way in, for its kind, its admission key
// and the typed decode that reads it in place. This reader builds the same
// document that support::parseJson builds (the same values and number kinds,
// the same inputs refused, nesting above 512 levels among them), without the
// general parser's token buffers and its separate depth scan: no value when
// the text is not JSON.

#include <optional>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace varn::connector::ingress_detail {

// Reads `text` into `out` (any previous value is replaced); false when the
// text is not one JSON value, in which case `out` holds no meaningful value.
bool readFrameDocument(std::string_view text, support::Json& out);

// The fields of a device's "sendMessage" command envelope, read straight from
// the text: {"v":1,"eco":…,"command":{"case":"sendMessage","agentID":…,
// "text":…[,"messageID":…][,"agent":…][,"attachments":[]]}} in any key order
// and spacing, with strings as JSON writes them. Any other text (another key,
// a repeated one, another type or version, attachments, a NUL after the
// value) gives no value and is read as a document instead; a text it accepts
// is one that support::parseJson reads into exactly these members.
struct CommandFrameFields {
  std::string eco;
  std::string agentID;
  std::string text;
  std::optional<std::string> messageID;
  std::optional<std::string> agent;
  friend bool operator==(const CommandFrameFields&, const CommandFrameFields&) = default;
};
std::optional<CommandFrameFields> readCommandFrameFields(std::string_view text);

}  // namespace varn::connector::ingress_detail
