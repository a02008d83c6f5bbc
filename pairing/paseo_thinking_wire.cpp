/*
 * Checks the messages that read or change an agent's thinking option and maps them to and from
 * JSON. A request is either a read, with no option, or a change that names the option and the
 * binding it expects. A response counts only if it fits the request it answers. The decoding
 * functions here don't run these checks, so call isValid or matches on decoded values before using
 * them.
 */
#include "pairing/paseo_thinking_wire.h"

#include <set>

#include "pairing/wire_rules.h"
#include "support/json_codec.h"

namespace varn::pairing::PaseoThinkingWire {
namespace {

bool passes(const std::string& text) { return wire::passesIdentifier(text, PaseoSessionControl::identifierLimit); }

}  // namespace

bool Snapshot::isValid() const {
  if (!binding.isValid() || !passes(title) || stops.size() > maximumStops) return false;
  std::set<std::string> ids;
  for (const auto& stop : stops) {
    // Ids must be distinct, labels needn't be: insert reports false for an id already in the set,
    // which makes the snapshot invalid.
    if (!passes(stop.id) || !passes(stop.label) || !ids.insert(stop.id).second) return false;
  }
  return true;
}

domain::ThinkingCatalog Snapshot::catalog() const {
  return domain::ThinkingCatalog{binding.modelID, title, binding.currentID, stops};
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
  // Option and expected binding come together or not at all; one without the other is invalid.
  if (!expected) return !optionID;
  return optionID && passes(*optionID) && expected->isValid();
}

bool Response::matches(const Request& request) const {
  if (kind != responseKind || id != request.id || agentID != request.agentID) return false;
  switch (outcome) {
    case Outcome::snapshot:
      return !request.optionID && snapshot && snapshot->isValid();
    case Outcome::applied: {
      if (!snapshot || !snapshot->isValid() || !request.optionID || !request.expected) return false;
      const Binding& now = snapshot->binding;
      // Provider and model must still be the expected ones. The expected currentID isn't compared,
      // since the change itself may move it.
      if (now.providerID != request.expected->providerID || now.modelID != request.expected->modelID) return false;
      if (now.currentID != request.optionID) return false;
      // The new current option must also be listed among the stops, or the change doesn't count as
      // applied.
      for (const auto& stop : snapshot->stops) {
        if (stop.id == *request.optionID) return true;
      }
      return false;
    }
    case Outcome::rejected:
    case Outcome::unknown:
      // These two outcomes answer only a change, while unavailable may answer a read as well.
      return request.optionID && !snapshot;
    case Outcome::unavailable:
      return !snapshot;
  }
  // Each case above returns, so only an outcome without a case gets here.
  return false;
}

support::Json varnToJson(const Snapshot& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}
void varnFromJson(const support::Json& json, Snapshot& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}
support::Json varnToJson(const Request& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}
void varnFromJson(const support::Json& json, Request& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}
support::Json varnToJson(const Response& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}
void varnFromJson(const support::Json& json, Response& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

}  // namespace varn::pairing::PaseoThinkingWire
