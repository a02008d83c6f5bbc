#include "observability/semantic_action_audit_line.h"

#include "support/json_codec.h"

namespace varn::observability {

std::string SemanticWireCoding::encode(const SemanticActionAuditLine& line) {
  return support::writeJson(support::encodeJson(line, jsonOptions()), writeStyle());
}

}  // namespace varn::observability
