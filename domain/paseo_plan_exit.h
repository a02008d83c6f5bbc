#pragma once
// Leaving plan mode on a Dodiv agent behind a Paseo host, and what the Paseo
// bridge reports about that agent's Dodiv thread and plan state.
//
// `PaseoPlanExit`: a device asks to leave plan mode by answering the pending
// plan request it names; the answer carries the request's attempt id.
//   request:  {"attempt": "<UUID>", "source": <attention source reference>}
//   response: {"attempt": "<UUID>", "outcome": "confirmed"}
// Both keys are required; an outcome outside the five cases does not decode.
//
// `PaseoDodivThread` and `PaseoDodivPlanState` travel in memory only.

#include <string>
#include <tuple>

#include "domain/attention_fact.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::domain {

namespace PaseoPlanExit {

// | outcome     | meaning                                              |
// | confirmed   | plan mode reads back off (turned off now, or before) |
// | stale       | the plan request is not pending any more             |
// | rejected    | the host refused the change                          |
// | unavailable | no exit can be tried                                 |
// | unknown     | tried; its result is not known                       |
VARN_ENUM(Outcome, confirmed, stale, rejected, unavailable, unknown)

struct Request {
  support::Uuid attempt;
  AttentionSourceReference source;

  Request() = default;
  // A fresh random attempt for the pending plan request `source` names.
  explicit Request(AttentionSourceReference source) : attempt(support::Uuid::random()), source(std::move(source)) {}

  friend bool operator==(const Request& a, const Request& b);
  template <class Self = Request>
  static auto jsonFields() {
    return support::FieldTable{support::field("attempt", &Self::attempt), support::field("source", &Self::source)};
  }
};

struct Response {
  support::Uuid attempt;
  Outcome outcome = Outcome::unknown;

  Response() = default;
  Response(const Request& request, Outcome outcome) : attempt(request.attempt), outcome(outcome) {}

  friend bool operator==(const Response& a, const Response& b);
  template <class Self = Response>
  static auto jsonFields() {
    return support::FieldTable{support::field("attempt", &Self::attempt), support::field("outcome", &Self::outcome)};
  }
};

VARN_DECLARE_JSON(Request)
VARN_DECLARE_JSON(Response)

}  // namespace PaseoPlanExit

// The Dodiv thread behind a Paseo agent.
struct PaseoDodivThread {
  support::Uuid nativeID;
  std::string workspace;  // the thread's working directory

  friend bool operator==(const PaseoDodivThread& a, const PaseoDodivThread& b);
  template <class Self = PaseoDodivThread>
  static auto valueFields() {
    return support::FieldTable{support::field("nativeID", &Self::nativeID),
                               support::field("workspace", &Self::workspace)};
  }
};

// A Dodiv agent's approval mode and whether plan mode is on.
struct PaseoDodivPlanState {
  std::string approvalModeID;
  bool enabled = false;

  friend bool operator==(const PaseoDodivPlanState& a, const PaseoDodivPlanState& b);
  template <class Self = PaseoDodivPlanState>
  static auto valueFields() {
    return support::FieldTable{support::field("approvalModeID", &Self::approvalModeID),
                               support::field("enabled", &Self::enabled)};
  }
};

}  // namespace varn::domain
