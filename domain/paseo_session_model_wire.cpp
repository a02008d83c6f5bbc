/*
 * Checks model-switch messages and turns a response into a model-change result. A response is
 * judged against the request it answers, so `matches` validates that request before it compares
 * identity and payload. `reportsUnavailableModel` and `changeResult` look at the response alone
 * and repeat none of those checks, so a caller that needs them has to run `matches` first.
 */
#include "domain/paseo_session_model_wire.h"

#include <set>

#include "support/json_codec.h"
#include "support/json_hooks_impl.h"

namespace varn::domain::PaseoSessionModelWire {
namespace {

bool passes(const std::string& text) { return passesPaseoIdentifier(text); }

// An empty list passes. A repeated id fails because the insert reports that it was already there;
// display names may repeat.
bool validCatalog(const std::vector<domain::ModelDescriptor>& models) {
  if (models.size() > maximumModels) return false;
  std::set<std::string> ids;
  for (const auto& model : models) {
    if (!passes(model.id) || !passes(model.displayName) || !ids.insert(model.id).second) return false;
  }
  return true;
}

}  // namespace

bool Request::isValid() const {
  if (v != PaseoSessionControl::requestVersion || eco != PaseoSessionControl::ecosystem || kind != requestKind) {
    return false;
  }
  if (!passes(agentID)) return false;
  if (intent == Intent::apply) return modelID && passes(*modelID);
  // Only presence counts here, so even an empty modelID makes a catalog or receipt request
  // invalid.
  return !modelID;
}

std::string Request::journalKey(std::string_view device) const {
  return "session-model:" + std::string(device) + ":" + id.text();
}

bool Response::matches(const Request& request) const {
  if (!request.isValid()) return false;
  if (kind != responseKind || id != request.id || agentID != request.agentID) return false;
  const bool write = request.intent == Intent::apply || request.intent == Intent::receipt;
  switch (outcome) {
    case Outcome::snapshot:
      return request.intent == Intent::catalog && models && validCatalog(*models) &&
             (!currentModelID || passes(*currentModelID));
    case Outcome::confirmed:
      if (!write || models || !currentModelID || !passes(*currentModelID)) return false;
      // A switch to "m1" confirmed with "m2" does not match. A receipt carries no modelID to
      // compare with, so it accepts whichever valid model is named.
      return request.intent != Intent::apply || currentModelID == request.modelID;
    case Outcome::rejected:
    case Outcome::unknown:
      return write && !currentModelID && !models;
    case Outcome::unavailable:
      return !currentModelID && !models;
  }
  return false;
}

bool Response::reportsUnavailableModel(const std::optional<std::string>& modelID) const {
  // Without a model list nothing can be said to be missing, so the answer is false; an empty list
  // does report the current model as unavailable.
  if (outcome != Outcome::snapshot || !modelID || currentModelID != modelID || !models) return false;
  for (const auto& model : *models) {
    if (model.id == *modelID) return false;
  }
  return true;
}

domain::ModelChangeResult Response::changeResult() const {
  switch (outcome) {
    case Outcome::confirmed:
      if (currentModelID) return domain::ModelChangeConfirmed{*currentModelID};
      // `matches` refuses a confirmation without a model, but this method can be called without
      // it, so the outcome stays open.
      return domain::ModelChangeUnknown{};
    case Outcome::rejected:
      return domain::ModelChangeRejected{"rejected"};
    case Outcome::unavailable:
      return domain::ModelChangeRejected{"unavailable"};
    case Outcome::snapshot:
    case Outcome::unknown:
      return domain::ModelChangeUnknown{};
  }
  return domain::ModelChangeUnknown{};
}

VARN_DEFINE_FIELDS_JSON(Request)
VARN_DEFINE_FIELDS_JSON(Response)

}  // namespace varn::domain::PaseoSessionModelWire
