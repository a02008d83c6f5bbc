#pragma once
// The loose JSON value every document of the Happy agent daemon is turned
// into before its records are read (support/loose_json.h). A document of
// the daemon is an object or an array at its top level; anything else reads
// as none. The daemon's integers reach from -2^63 itself.
//
//   std::optional<AgentJSON> body = AgentJSON::parse(bytes, kAgentDocument);
//   if (const std::string* id = body->stringAt("id")) ...

#include "support/loose_json.h"

namespace varn::happy {

using AgentJSON = support::LooseJson;

// How a document of the daemon is read.
inline constexpr AgentJSON::ParseOptions kAgentDocument{.containersOnly = true};
// The whole numbers the daemon's records take.
inline constexpr AgentJSON::IntegerRange kAgentIntegers = AgentJSON::IntegerRange::fromLowest;

}  // namespace varn::happy
