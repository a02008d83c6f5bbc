/*
 * Turns audit lines into JSON text and back with the same options in both directions, so a date is
 * written in the one form that decoding accepts.
 */
#include "observability/semantic_action_audit_line.h"

#include "support/json_codec.h"

namespace varn::observability {

std::string SemanticWireCoding::write(const support::Json& value) { return support::writeJson(value, writeStyle()); }

std::string SemanticWireCoding::encode(const SemanticActionAuditLine& line) {
  return write(support::encodeJson(line, jsonOptions()));
}

SemanticActionAuditLine SemanticWireCoding::decodeAuditLine(std::string_view text) {
  return support::decodeJsonText<SemanticActionAuditLine>(text, jsonOptions());
}

}  // namespace varn::observability
