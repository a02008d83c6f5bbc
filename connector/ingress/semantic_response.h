#pragma once
// The device's answer to a semantic request the engine forwarded: a decrypted
// data frame whose "kind" is "semanticResponse". Pure; thread-safe.

#include <string>
#include <variant>

#include "support/bytes.h"

namespace varn::connector {

struct SemanticResponse {
  std::string idempotencyKey;  // never empty
  // The first present of "result", "state", "failure" (null counts as
  // present), as compact JSON with sorted keys and "/" unescaped.
  support::Bytes body;
};

// Why a plaintext is no semantic response the engine can use: the text of the
// "badFrame" record ("semanticResponse decode failed" or "semanticResponse
// body not serializable", the latter for a body that is not an object or an
// array).
struct SemanticResponseRefusal {
  std::string message;
};

std::variant<SemanticResponse, SemanticResponseRefusal> parseSemanticResponse(support::ByteView plaintext);

}  // namespace varn::connector
