#pragma once
// "paseoPlanMode": a paired device reads which working modes a Paseo thread
// offers and which one is in force, or switches the thread to another mode.
//
//   request:  {"requestID":"<UUID>","agentID":"a1","modeID":"plan",
//              "expectedModeID":"default","v":1,"kind":"paseoPlanMode","eco":"paseo"}
//   response: {"requestID":"<UUID>","agentID":"a1","outcome":"snapshot","modes":[...],
//              "currentModeID":"plan","v":2,"kind":"paseoPlanModeResponse","eco":"paseo"}
//
// A request is a read (no mode ids) or a write (both). Identifiers are
// checked for emptiness and length only. JSON decoding throws
// `support::DecodeError`; the checks answer false.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::domain {

namespace PaseoPlanModeWire {

inline constexpr std::string_view capability = "paseoPlanMode";
inline constexpr std::string_view requestKind = "paseoPlanMode";
inline constexpr std::string_view responseKind = "paseoPlanModeResponse";
inline constexpr std::string_view ecosystem = "paseo";
inline constexpr std::int64_t requestVersion = 1;
inline constexpr std::int64_t responseVersion = 2;
inline constexpr std::size_t maximumAgentIDBytes = 512;
inline constexpr std::size_t maximumModeIDBytes = 128;
inline constexpr std::size_t maximumLabelBytes = 512;
inline constexpr std::size_t maximumDetailBytes = 2048;
inline constexpr std::size_t maximumNoticeBytes = 2048;
inline constexpr std::size_t maximumModes = 64;

VARN_ENUM(Outcome, snapshot, accepted, acceptedNotice, rejected, unsupported, unknown)

struct Request {
  support::Uuid requestID;
  std::string agentID;
  std::optional<std::string> modeID;
  std::optional<std::string> expectedModeID;
  std::int64_t v = requestVersion;
  std::string kind = std::string(requestKind);
  std::string eco = std::string(ecosystem);

  Request() = default;
  // A fresh random request id.
  Request(std::string agentID, std::optional<std::string> modeID, std::optional<std::string> expectedModeID);

  // Version, kind and ecosystem; an agent id of 1 to 512 bytes; no mode ids
  // (a read) or both of 1 to 128 bytes (a write).
  bool isValid() const;

  friend bool operator==(const Request&, const Request&) = default;
  template <class Self = Request>
  static auto jsonFields() {
    return support::FieldTable{support::field("requestID", &Self::requestID), support::field("agentID", &Self::agentID),
                               support::field("modeID", &Self::modeID),
                               support::field("expectedModeID", &Self::expectedModeID), support::field("v", &Self::v),
                               support::field("kind", &Self::kind), support::field("eco", &Self::eco)};
  }
};

// One mode a thread offers. `colorTier` and `isUnattended` are carried as
// they are, never checked.
struct Mode {
  std::string id;
  std::string label;
  std::optional<std::string> detail;
  std::string colorTier;  // "safe", "moderate", "dangerous", "planning" or "other"
  bool isUnattended = false;

  friend bool operator==(const Mode&, const Mode&) = default;
  template <class Self = Mode>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &Self::id), support::field("label", &Self::label),
                               support::field("detail", &Self::detail), support::field("colorTier", &Self::colorTier),
                               support::field("isUnattended", &Self::isUnattended)};
  }
};

struct Response {
  support::Uuid requestID;
  std::string agentID;
  Outcome outcome = Outcome::unsupported;
  std::optional<std::vector<Mode>> modes;
  std::optional<std::string> currentModeID;
  std::optional<std::string> defaultModeID;
  std::optional<std::string> underlyingApprovalModeID;
  std::optional<std::string> notice;
  std::int64_t v = responseVersion;
  std::string kind = std::string(responseKind);
  std::string eco = std::string(ecosystem);

  Response() = default;
  // The request's id and agent, version 2.
  Response(const Request& request, Outcome outcome, std::optional<std::vector<Mode>> modes = std::nullopt,
           std::optional<std::string> currentModeID = std::nullopt,
           std::optional<std::string> defaultModeID = std::nullopt, std::optional<std::string> notice = std::nullopt,
           std::optional<std::string> underlyingApprovalModeID = std::nullopt);

  // Version, kind and ecosystem; an agent id of 1 to 512 bytes; a snapshot
  // carries at most 64 well-formed modes with distinct ids, no notice, and
  // mode ids that name listed modes; every other outcome carries no modes or
  // mode ids, and a notice (at most 2048 bytes) exactly with acceptedNotice.
  bool isValid() const;

  friend bool operator==(const Response&, const Response&) = default;
  template <class Self = Response>
  static auto jsonFields() {
    return support::FieldTable{support::field("requestID", &Self::requestID),
                               support::field("agentID", &Self::agentID),
                               support::field("outcome", &Self::outcome),
                               support::field("modes", &Self::modes),
                               support::field("currentModeID", &Self::currentModeID),
                               support::field("defaultModeID", &Self::defaultModeID),
                               support::field("underlyingApprovalModeID", &Self::underlyingApprovalModeID),
                               support::field("notice", &Self::notice),
                               support::field("v", &Self::v),
                               support::field("kind", &Self::kind),
                               support::field("eco", &Self::eco)};
  }
};

VARN_DECLARE_JSON(Request)
VARN_DECLARE_JSON(Mode)
VARN_DECLARE_JSON(Response)

}  // namespace PaseoPlanModeWire

}  // namespace varn::domain
