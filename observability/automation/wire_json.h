#pragma once
// The channel's documents to and from their wire text, for the .cpp files
// that define each document's codec (this header includes the JSON library).

#include <string>
#include <string_view>

#include "observability/semantic_action_audit_line.h"
#include "support/json_hooks_impl.h"

namespace varn::observability::wire {

template <class T>
std::string text(const T& value) {
  return SemanticWireCoding::write(support::encodeJson(value, SemanticWireCoding::jsonOptions()));
}

template <class T>
T fromText(std::string_view text) {
  return support::decodeJsonText<T>(text, SemanticWireCoding::jsonOptions());
}

}  // namespace varn::observability::wire
