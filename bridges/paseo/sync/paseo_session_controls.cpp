// A running Paseo agent's session model and service tier, read and changed
// for a device. A change counts only when the agent, read again afterwards,
// reports it; the answers never throw.

#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "bridges/paseo/wire/paseo_agent_entry.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "support/json_library.h"
#include "support/uuid.h"

namespace varn::paseo {

using support::Json;
using support::Task;
namespace SessionModelWire = domain::PaseoSessionModelWire;
namespace ServiceTierWire = domain::PaseoServiceTierWire;

namespace session_controls {

// The agent's provider, model and thinking option, as the composer shows them.
PaseoComposerConfiguration composer(const Json& agent) { return PaseoComposerConfiguration::readPlain(agent); }

// Settled: idle without an active turn, or in error with a null active turn.
bool settled(const Json& agent) {
  const std::string* status = reply::string(agent, "status");
  if (!status) return false;
  if (*status == "idle") return reply::absentOrNull(agent, "activeTurn");
  if (*status == "error") return reply::isNull(agent, "activeTurn");
  return false;
}

bool stillAllowed(const domain::AuthorizationCheck& authorized, bool cancelled) {
  return !cancelled && authorized && authorized();
}

}  // namespace session_controls

namespace sc = session_controls;

Task<SessionModelWire::Response> PaseoThreadCreation::sessionModelResponse(SessionModelWire::Request request,
                                                                           domain::AuthorizationCheck authorized) {
  using Outcome = SessionModelWire::Outcome;
  const auto answer = [&request](Outcome outcome) { return SessionModelWire::Response(request, outcome); };
  const auto allowed = [&]() -> Task<bool> {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    co_return sc::stillAllowed(authorized, cancelled);
  };
  const bool permittedAtStart = co_await allowed();
  if (!request.isValid() || request.intent == SessionModelWire::Intent::receipt || !permittedAtStart) {
    co_return answer(Outcome::unavailable);
  }
  // Reads fail softly into an outcome.
  std::optional<Json> agent;
  try {
    agent = co_await fetchAgent(request.agentID);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // A failed step is answered with the outcome below.
  }
  if (!agent) co_return answer(Outcome::unavailable);
  const PaseoComposerConfiguration first = sc::composer(*agent);
  const bool permittedAfterAgent = co_await allowed();
  const std::string* cwd = reply::string(*agent, "cwd");
  if (!permittedAfterAgent || !cwd || !cwd->starts_with('/') || !first.provider || first.provider->empty()) {
    co_return answer(Outcome::unavailable);
  }
  const std::string directory = *cwd;
  std::optional<std::vector<PaseoModelOption>> offered;
  try {
    offered = co_await models(*first.provider, directory);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // A failed step is answered with the outcome below.
  }
  const bool permittedAfterModels = co_await allowed();
  if (!offered || !permittedAfterModels) co_return answer(Outcome::unavailable);

  if (!request.modelID) {
    std::vector<domain::ModelDescriptor> descriptors;
    for (const PaseoModelOption& option : *offered) descriptors.push_back({option.id, option.title, std::nullopt});
    SessionModelWire::Response snapshot(request, Outcome::snapshot, first.model, std::move(descriptors));
    if (!snapshot.matches(request)) co_return answer(Outcome::unavailable);
    co_return snapshot;
  }
  const std::string wanted = *request.modelID;
  const auto chosen =
      std::find_if(offered->begin(), offered->end(), [&](const PaseoModelOption& option) { return option.id == wanted; });
  if (chosen == offered->end()) co_return answer(Outcome::rejected);

  std::optional<Json> again;
  try {
    again = co_await fetchAgent(request.agentID);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // A failed step is answered with the outcome below.
  }
  if (!again) co_return answer(Outcome::unavailable);
  const PaseoComposerConfiguration second = sc::composer(*again);
  const bool permittedAfterReread = co_await allowed();
  if (!permittedAfterReread) co_return answer(Outcome::unavailable);
  const std::string* secondCwd = reply::string(*again, "cwd");
  if (!sc::settled(*again) || !secondCwd || *secondCwd != directory || !(second == first)) {
    co_return answer(Outcome::rejected);
  }
  std::optional<std::string> thinking;
  if (*first.provider == "dodiv" && second.thinkingOptionID && !chosen->thinkingOptions.empty()) {
    const bool offeredLevel =
        std::any_of(chosen->thinkingOptions.begin(), chosen->thinkingOptions.end(),
                    [&](const PaseoThinkingOption& option) { return option.id == *second.thinkingOptionID; });
    if (!offeredLevel) {
      const auto preferred = std::find_if(chosen->thinkingOptions.begin(), chosen->thinkingOptions.end(),
                                          [](const PaseoThinkingOption& option) { return option.isDefault; });
      if (preferred == chosen->thinkingOptions.end()) co_return answer(Outcome::rejected);
      thinking = preferred->id;
    }
  }
  if (second.model == wanted && !thinking) co_return SessionModelWire::Response(request, Outcome::confirmed, wanted);

  std::optional<SetModelConfirmation> confirmation;
  try {
    confirmation = co_await setAgentModel(request.agentID, wanted, true, thinking);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // A failed step is answered with the outcome below.
  }
  const bool permittedAfterWrite = co_await allowed();
  if (!confirmation || !permittedAfterWrite) co_return answer(Outcome::unknown);
  if (!confirmation->accepted) co_return answer(thinking ? Outcome::unknown : Outcome::rejected);

  std::optional<Json> third;
  try {
    third = co_await fetchAgent(request.agentID);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // A failed step is answered with the outcome below.
  }
  if (!third) co_return answer(Outcome::unknown);
  const PaseoComposerConfiguration after = sc::composer(*third);
  const bool permittedAfterReadback = co_await allowed();
  if (!permittedAfterReadback || after.provider != first.provider || after.model != wanted ||
      (thinking && after.thinkingOptionID != thinking)) {
    co_return answer(Outcome::unknown);
  }
  co_return SessionModelWire::Response(request, Outcome::confirmed, wanted);
}

Task<PaseoThreadCreation::SetModelConfirmation> PaseoThreadCreation::setAgentModel(std::string agentId,
                                                                                   std::optional<std::string> modelId,
                                                                                   bool requireAgentEcho,
                                                                                   std::optional<std::string> thinkingOptionID) {
  const std::string requestID = "set-model-" + support::Uuid::random().text();
  Json request = modelId && thinkingOptionID
                     ? Json{{"type", "agent.config.apply.request"},
                            {"requestId", requestID},
                            {"agentId", agentId},
                            {"config", {{"modelId", *modelId}, {"thinkingOptionId", *thinkingOptionID}}}}
                     : buildSetModelRequest(requestID, agentId, modelId);
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  if (requireAgentEcho) {
    const std::string* echoed = reply::string(reply, "agentId");
    if (!echoed || *echoed != agentId) support::raise(PaseoCreationError::malformedResponse, "set-model reply for another agent");
  }
  co_return mapSetModelResponse(reply, requestID);
}

Task<bool> PaseoThreadCreation::setServiceTier(domain::SessionServiceTier tier, std::string agentID) {
  const std::string requestID = support::Uuid::random().text();
  Json request{{"type", "set_agent_feature_request"},
               {"requestId", requestID},
               {"agentId", agentID},
               {"featureId", "service_tier"},
               {"value", std::string(PaseoCatalog::tierValue(tier))}};
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  const std::string* echoedAgent = reply::string(reply, "agentId");
  const JSONBoolRead accepted = PaseoCatalog::jsonBool(reply::member(reply, "accepted"));
  if (!reply::echoes(reply, requestID) || !echoedAgent || *echoedAgent != agentID ||
      (accepted != JSONBoolRead::yes && accepted != JSONBoolRead::no)) {
    support::raise(PaseoCreationError::malformedResponse, "tier reply");
  }
  co_return accepted == JSONBoolRead::yes;
}

Task<ServiceTierWire::Response> PaseoThreadCreation::serviceTierResponse(ServiceTierWire::Request request,
                                                                         domain::AuthorizationCheck authorized) {
  using Outcome = ServiceTierWire::Outcome;
  const auto answer = [&request](Outcome outcome) { return ServiceTierWire::Response(request, outcome); };
  const auto allowed = [&]() -> Task<bool> {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    co_return sc::stillAllowed(authorized, cancelled);
  };
  const bool permittedAtStart = co_await allowed();
  if (!request.isValid() || !permittedAtStart) co_return answer(Outcome::unavailable);

  if (request.directory && request.model) {
    std::optional<std::vector<domain::ThreadOption>> projects;
    try {
      projects = co_await projectCatalog();
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
      // A failed step is answered with the outcome below.
    }
    if (!projects) co_return answer(Outcome::unavailable);
    const bool known = std::any_of(projects->begin(), projects->end(),
                                   [&](const domain::ThreadOption& option) { return option.detail == request.directory; });
    const bool permittedAfterCatalog = co_await allowed();
    if (!known || !permittedAfterCatalog) co_return answer(Outcome::unavailable);
    std::optional<PaseoServiceTiers> tiers;
    try {
      std::string directory = *request.directory;
      std::string provider = request.provider.value_or("dodiv");
      std::string model = *request.model;
      tiers = co_await serviceTiers(std::move(directory), std::move(provider), std::move(model));
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
      // A failed step is answered with the outcome below.
    }
    const bool permittedAfterTiers = co_await allowed();
    if (!tiers || !permittedAfterTiers) co_return answer(Outcome::unavailable);
    co_return ServiceTierWire::Response(request, Outcome::snapshot, tiers->current, tiers->options);
  }
  if (!request.agentID) co_return answer(Outcome::unavailable);

  const bool permittedBeforeRead = co_await allowed();
  if (!permittedBeforeRead) co_return answer(Outcome::unavailable);
  std::optional<PaseoServiceTiers> tiers;
  bool readFailed = false;
  try {
    tiers = co_await serviceTiersOfAgent(*request.agentID, request.model);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    readFailed = true;
  }
  if (readFailed) co_return answer(Outcome::unavailable);
  const bool permittedAfterRead = co_await allowed();
  if (!tiers || !permittedAfterRead) co_return answer(request.tier ? Outcome::rejected : Outcome::unavailable);
  if (!request.tier) co_return ServiceTierWire::Response(request, Outcome::snapshot, tiers->current, tiers->options);

  const domain::SessionServiceTier wanted = *request.tier;
  if (std::find(tiers->options.begin(), tiers->options.end(), wanted) == tiers->options.end() || !request.expected ||
      *request.expected != tiers->current) {
    co_return answer(Outcome::rejected);
  }
  if (tiers->current == wanted) co_return ServiceTierWire::Response(request, Outcome::applied, wanted, tiers->options);

  std::optional<bool> accepted;
  try {
    accepted = co_await setServiceTier(wanted, *request.agentID);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // A failed step is answered with the outcome below.
  }
  const bool permittedAfterWrite = co_await allowed();
  if (!accepted || !permittedAfterWrite) co_return answer(Outcome::unknown);
  if (!*accepted) co_return answer(Outcome::rejected);

  std::optional<PaseoServiceTiers> after;
  try {
    after = co_await serviceTiersOfAgent(*request.agentID, request.model);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // A failed step is answered with the outcome below.
  }
  const bool permittedAfterReadback = co_await allowed();
  if (!after || !permittedAfterReadback || after->current != wanted) co_return answer(Outcome::unknown);
  co_return ServiceTierWire::Response(request, Outcome::applied, wanted, after->options);
}

}  // namespace varn::paseo
