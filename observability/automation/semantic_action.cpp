/*
 * Turns requests and results into JSON text and back through the shared wire helpers, and builds
 * the result that reports a refusal.
 */
#include "observability/automation/semantic_action.h"

#include <utility>

#include "observability/automation/wire_json.h"

namespace varn::observability {

VARN_DEFINE_FIELDS_JSON(SemanticActionRequest)
VARN_DEFINE_FIELDS_JSON(SemanticActionResult)

std::string SemanticActionRequest::wireJSON() const { return wire::text(*this); }

SemanticActionRequest SemanticActionRequest::fromWireJSON(std::string_view text) {
  return wire::fromText<SemanticActionRequest>(text);
}

SemanticActionResult SemanticActionResult::refused(std::string idempotencyKey, SemanticFailureCode code,
                                                   std::string message) {
  // The defaults supply the rest: ok stays false, the schema tag is already set, and detail and
  // console stay absent, so they are left out of the written text.
  SemanticActionResult result;
  result.idempotencyKey = std::move(idempotencyKey);
  result.failure = Failure{code, std::move(message)};
  return result;
}

std::string SemanticActionResult::wireJSON() const { return wire::text(*this); }

SemanticActionResult SemanticActionResult::fromWireJSON(std::string_view text) {
  return wire::fromText<SemanticActionResult>(text);
}

}  // namespace varn::observability
