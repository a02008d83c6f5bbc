#pragma once
// The Paseo session controls share one shape (service tier here, thinking
// level in domain/paseo_thinking_wire.h, session model in
// domain/paseo_session_model_wire.h); the per-thread bindings they report
// are in domain/paseo_bindings.h:
//
//   request:  {"v":1,"eco":"paseo","kind":<requestKind>,"id":"<UUID>", ...}
//   response: {"kind":<responseKind>,"id":"<UUID>","outcome":..., ...}
//
// Outcomes are written as their names; optional fields are left out when
// absent; texts that name things obey the identifier rule (not empty, at most
// 512 UTF-8 bytes unless stated, no NUL). JSON decoding throws
// `support::DecodeError`; `isValid` and `matches` answer false.
//
// "paseoServiceTier": a device reads a thread's service tier (and its model's
// tiers), sets it, or lists a model's tiers ahead of creating a thread.
// Tiers are written "default", "priority", "ultrafast".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/paseo_bindings.h"
#include "domain/session_service_tier.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::domain {

namespace PaseoServiceTierWire {

inline constexpr std::string_view requestKind = "paseoServiceTier";
inline constexpr std::string_view responseKind = "paseoServiceTierResponse";
inline constexpr std::size_t maximumDirectoryBytes = 4096;
inline constexpr std::size_t maximumProviderBytes = 256;

VARN_ENUM(Outcome, snapshot, applied, rejected, unavailable, unknown)

struct Request {
  std::int64_t v = PaseoSessionControl::requestVersion;
  std::string eco = std::string(PaseoSessionControl::ecosystem);
  std::string kind = std::string(requestKind);
  support::Uuid id;
  std::optional<std::string> directory;  // a thread not yet created: its project directory
  std::optional<std::string> model;
  std::optional<std::string> provider;  // a thread not yet created: its provider
  std::optional<std::string> agentID;   // an existing thread
  std::optional<SessionServiceTier> tier;
  std::optional<SessionServiceTier> expected;

  Request() = default;
  // The tiers for a new thread, with a fresh random id.
  static Request forNewThread(std::string directory, std::string provider, std::string model);
  // A read (no tiers) or a write (both tiers) of an existing thread, with a
  // fresh random id.
  static Request forThread(std::string agentID, std::optional<std::string> model,
                           std::optional<SessionServiceTier> tier, std::optional<SessionServiceTier> expected);

  // One of three forms: tiers for a new thread (an absolute directory of at
  // most 4096 bytes, a model, an optional provider of at most 256 bytes, no
  // tiers); a read of a thread (agent, optional model, no tiers); a write to
  // a thread (agent, optional model, both tiers).
  bool isValid() const;

  friend bool operator==(const Request&, const Request&) = default;
  template <class Self = Request>
  static auto jsonFields() {
    return support::FieldTable{support::field("v", &Self::v),           support::field("eco", &Self::eco),
                               support::field("kind", &Self::kind),     support::field("id", &Self::id),
                               support::field("directory", &Self::directory), support::field("model", &Self::model),
                               support::field("provider", &Self::provider), support::field("agentID", &Self::agentID),
                               support::field("tier", &Self::tier),     support::field("expected", &Self::expected)};
  }
};

struct Response {
  std::string kind = std::string(responseKind);
  support::Uuid id;
  Outcome outcome = Outcome::unavailable;
  std::optional<SessionServiceTier> current;
  std::optional<std::vector<SessionServiceTier>> options;

  Response() = default;
  Response(const Request& request, Outcome outcome, std::optional<SessionServiceTier> current = std::nullopt,
           std::optional<std::vector<SessionServiceTier>> options = std::nullopt)
      : id(request.id), outcome(outcome), current(current), options(std::move(options)) {}

  // Same id; snapshot answers a request without a tier and applied a write
  // whose tier is now current, both with distinct non-empty options holding
  // `current`; rejected and unknown answer a write without payload;
  // unavailable answers anything without payload. The request itself is not
  // validated.
  bool matches(const Request& request) const;

  friend bool operator==(const Response&, const Response&) = default;
  template <class Self = Response>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &Self::kind), support::field("id", &Self::id),
                               support::field("outcome", &Self::outcome), support::field("current", &Self::current),
                               support::field("options", &Self::options)};
  }
};

VARN_DECLARE_JSON(Request)
VARN_DECLARE_JSON(Response)

}  // namespace PaseoServiceTierWire

}  // namespace varn::domain
