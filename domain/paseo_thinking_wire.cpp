/*
 * Validates the messages that read or set a thinking level and converts a snapshot for the
 * conversation layer. Requests and snapshots check themselves, while a response is checked against
 * its request, which `matches` does not validate as a whole. A write carries the binding the
 * device saw, and an applied response has to agree with it on provider and model.
 */
#include "domain/paseo_thinking_wire.h"

#include "support/json_hooks_impl.h"

namespace varn::domain::PaseoThinkingWire {
namespace {

bool passes(const std::string& text) { return passesPaseoIdentifier(text); }

}  // namespace

bool Snapshot::isValid() const {
  if (!binding.isValid() || !passes(title) || stops.size() > maximumStops) return false;
  TextSet ids;
  for (const auto& stop : stops) {
    if (!passes(stop.id) || !passes(stop.label) || !ids.insert(stop.id).second) return false;
  }
  return true;
}

ThinkingCatalog Snapshot::catalog() const {
  return ThinkingCatalog{binding.modelID, title, binding.currentID, stops};
}

Request::Request(std::string agentID, std::optional<std::string> optionID, std::optional<Binding> expected)
    : id(support::Uuid::random()),
      agentID(std::move(agentID)),
      optionID(std::move(optionID)),
      expected(std::move(expected)) {}

bool Request::isValid() const {
  if (v != PaseoSessionControl::requestVersion || eco != PaseoSessionControl::ecosystem || kind != requestKind) {
    return false;
  }
  if (!passes(agentID)) return false;
  // The two optionals come together or not at all: an optionID without an expected binding fails
  // here, and a binding without an optionID fails on the next line.
  if (!expected) return !optionID;
  return optionID && passes(*optionID) && expected->isValid();
}

bool Response::matches(const Request& request) const {
  if (kind != responseKind || id != request.id || !textEquals(agentID, request.agentID)) return false;
  switch (outcome) {
    case Outcome::snapshot:
      return !request.optionID && snapshot && snapshot->isValid();
    case Outcome::applied: {
      if (!snapshot || !snapshot->isValid() || !request.optionID || !request.expected) return false;
      // The expected currentID is left out of the comparison because a write changes it: going
      // from "low" to "high", `expected` holds "low" while the snapshot has to hold "high".
      const Binding& now = snapshot->binding;
      if (!textEquals(now.providerID, request.expected->providerID) ||
          !textEquals(now.modelID, request.expected->modelID) || !valueEquals(now.currentID, request.optionID)) {
        return false;
      }
      // A valid snapshot may have a current level that is not among its stops, so the chosen one
      // has to be looked up separately.
      for (const auto& stop : snapshot->stops) {
        if (textEquals(stop.id, *request.optionID)) return true;
      }
      return false;
    }
    case Outcome::rejected:
    case Outcome::unknown:
      return request.optionID && !snapshot;
    case Outcome::unavailable:
      return !snapshot;
  }
  return false;
}

VARN_DEFINE_FIELDS_JSON(Snapshot)
VARN_DEFINE_FIELDS_JSON(Request)
VARN_DEFINE_FIELDS_JSON(Response)

}  // namespace varn::domain::PaseoThinkingWire

// Equality and hashing, compiled here once for every file that compares these
// records.

namespace varn::domain::PaseoThinkingWire {

VARN_DOMAIN_DEFINE_EQUALS(Snapshot)
VARN_DOMAIN_DEFINE_EQUALS(Request)
VARN_DOMAIN_DEFINE_EQUALS(Response)

}  // namespace varn::domain::PaseoThinkingWire
