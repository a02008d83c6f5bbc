#pragma once
// "paseoSessionModel": a device lists the models a Paseo thread may switch
// to, switches it, and later asks what became of a switch. Shares the shape of
// the Paseo session controls (domain/paseo_service_tier_wire.h); the caller, not
// the constructor, chooses the request id, because a later `receipt` repeats
// the id of the `apply` it asks about.
//
//   {"v":1,"eco":"paseo","kind":"paseoSessionModel","id":"<UUID>","agentID":"a1",
//    "intent":"apply","modelID":"m1"}
//   {"kind":"paseoSessionModelResponse","id":"<UUID>","agentID":"a1",
//    "outcome":"confirmed","currentModelID":"m1"}

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/chat_turn.h"
#include "domain/plan_mode.h"
#include "domain/paseo_bindings.h"
#include "support/json_hooks.h"

namespace varn::domain {

namespace PaseoSessionModelWire {

inline constexpr std::string_view requestKind = "paseoSessionModel";
inline constexpr std::string_view responseKind = "paseoSessionModelResponse";
// The most models one response may list.
inline constexpr std::size_t maximumModels = 128;

// catalog: current and offered models; apply: switch to `modelID`;
// receipt: outcome of a past apply under the same id.
VARN_ENUM(Intent, catalog, apply, receipt)
VARN_ENUM(Outcome, snapshot, confirmed, rejected, unavailable, unknown)

struct Request {
  std::int64_t v = PaseoSessionControl::requestVersion;
  std::string eco = std::string(PaseoSessionControl::ecosystem);
  std::string kind = std::string(requestKind);
  support::Uuid id;
  std::string agentID;
  Intent intent = Intent::catalog;
  std::optional<std::string> modelID;  // exactly for apply

  Request() = default;
  Request(const support::Uuid& id, std::string agentID, Intent intent, std::optional<std::string> modelID)
      : id(id), agentID(std::move(agentID)), intent(intent), modelID(std::move(modelID)) {}

  bool isValid() const;
  // "session-model:" + device + ":" + the id in upper-case text: the key of
  // an apply's result in the delivery journal. Nothing is escaped.
  std::string journalKey(std::string_view device) const;

  friend bool operator==(const Request&, const Request&) = default;
  template <class Self = Request>
  static auto jsonFields() {
    return support::FieldTable{support::field("v", &Self::v),       support::field("eco", &Self::eco),
                               support::field("kind", &Self::kind),   support::field("id", &Self::id),
                               support::field("agentID", &Self::agentID), support::field("intent", &Self::intent),
                               support::field("modelID", &Self::modelID)};
  }
};

struct Response {
  std::string kind = std::string(responseKind);
  support::Uuid id;
  std::string agentID;
  Outcome outcome = Outcome::unavailable;
  std::optional<std::string> currentModelID;
  std::optional<std::vector<domain::ModelDescriptor>> models;

  Response() = default;
  Response(const Request& request, Outcome outcome, std::optional<std::string> currentModelID = std::nullopt,
           std::optional<std::vector<domain::ModelDescriptor>> models = std::nullopt)
      : id(request.id),
        agentID(request.agentID),
        outcome(outcome),
        currentModelID(std::move(currentModelID)),
        models(std::move(models)) {}

  // A well-formed answer to a valid request: same kind, id and agent, and a
  // payload that fits the outcome and the request's intent.
  bool matches(const Request& request) const;
  // A catalog that names `modelID` as current without listing it.
  bool reportsUnavailableModel(const std::optional<std::string>& modelID) const;
  // The response as a model-change result.
  domain::ModelChangeResult changeResult() const;

  friend bool operator==(const Response&, const Response&) = default;
  template <class Self = Response>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &Self::kind), support::field("id", &Self::id),
                               support::field("agentID", &Self::agentID), support::field("outcome", &Self::outcome),
                               support::field("currentModelID", &Self::currentModelID),
                               support::field("models", &Self::models)};
  }
};

VARN_DECLARE_JSON(Request)
VARN_DECLARE_JSON(Response)

}  // namespace PaseoSessionModelWire

}  // namespace varn::domain
