#pragma once
// "paseoThinking": a device reads the thinking levels ("stops") of a Paseo
// thread's model and the one in force, and sets another. Shares the shape of
// the session controls (domain/paseo_service_tier_wire.h); it lives in the
// domain because the hosts' thinking source answers in it.
//
//   {"v":1,"eco":"paseo","kind":"paseoThinking","id":"<UUID>","agentID":"a1",
//    "optionID":"high","expected":{"providerID":"p","modelID":"m","currentID":"low"}}
//   {"kind":"paseoThinkingResponse","id":"<UUID>","agentID":"a1","outcome":"applied",
//    "snapshot":{"binding":{...},"title":"Model","stops":[{"id":"high","label":"High","isDefault":false}]}}

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/approval_mode.h"
#include "domain/paseo_bindings.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::domain {

namespace PaseoThinkingWire {

inline constexpr std::string_view requestKind = "paseoThinking";
inline constexpr std::string_view responseKind = "paseoThinkingResponse";
inline constexpr std::size_t maximumStops = 32;

VARN_ENUM(Outcome, snapshot, applied, rejected, unavailable, unknown)

// The levels of one model as a host reports them.
struct Snapshot {
  Binding binding;
  std::string title;
  std::vector<ThinkingStop> stops;

  // A valid binding and title, at most 32 stops with distinct ids, each id
  // and label passing the identifier rule. The current level need not be
  // among the stops.
  bool isValid() const;
  // The snapshot as the conversation layer shows it; the provider is dropped.
  ThinkingCatalog catalog() const;

  friend bool operator==(const Snapshot& a, const Snapshot& b);
  template <class Self = Snapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("binding", &Self::binding), support::field("title", &Self::title),
                               support::field("stops", &Self::stops)};
  }
};

struct Request {
  std::int64_t v = PaseoSessionControl::requestVersion;
  std::string eco = std::string(PaseoSessionControl::ecosystem);
  std::string kind = std::string(requestKind);
  support::Uuid id;
  std::string agentID;
  std::optional<std::string> optionID;  // the stop to set
  std::optional<Binding> expected;      // what the device saw when it chose

  Request() = default;
  // A fresh random id.
  Request(std::string agentID, std::optional<std::string> optionID, std::optional<Binding> expected);

  // A read (neither optionID nor expected) or a write (a valid optionID and a
  // valid expected binding).
  bool isValid() const;

  friend bool operator==(const Request& a, const Request& b);
  template <class Self = Request>
  static auto jsonFields() {
    return support::FieldTable{support::field("v", &Self::v),       support::field("eco", &Self::eco),
                               support::field("kind", &Self::kind),   support::field("id", &Self::id),
                               support::field("agentID", &Self::agentID), support::field("optionID", &Self::optionID),
                               support::field("expected", &Self::expected)};
  }
};

struct Response {
  std::string kind = std::string(responseKind);
  support::Uuid id;
  std::string agentID;
  Outcome outcome = Outcome::unavailable;
  std::optional<Snapshot> snapshot;

  Response() = default;
  Response(const Request& request, Outcome outcome, std::optional<Snapshot> snapshot = std::nullopt)
      : id(request.id), agentID(request.agentID), outcome(outcome), snapshot(std::move(snapshot)) {}

  // Same kind, id and agent; snapshot answers a read with a valid snapshot;
  // applied answers a write with a valid snapshot of the expected provider
  // and model whose current level is the chosen one and is listed; rejected
  // and unknown answer a write without snapshot; unavailable answers
  // anything without snapshot. The request itself is not validated.
  bool matches(const Request& request) const;

  friend bool operator==(const Response& a, const Response& b);
  template <class Self = Response>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &Self::kind), support::field("id", &Self::id),
                               support::field("agentID", &Self::agentID), support::field("outcome", &Self::outcome),
                               support::field("snapshot", &Self::snapshot)};
  }
};

VARN_DECLARE_JSON(Snapshot)
VARN_DECLARE_JSON(Request)
VARN_DECLARE_JSON(Response)

}  // namespace PaseoThinkingWire

}  // namespace varn::domain
