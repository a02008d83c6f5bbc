#pragma once
// "pushControl": how a paired device controls the push notifications it gets
// (asks for push metadata, registers or clears its push capability, reports
// foreground or background). Request and reply are JSON objects whose keys
// are the field names; optional fields are left out when absent.
//
//   {"v":1,"kind":"pushControl","action":"register","version":3,
//    "capabilityB64":"...","privacy":"hide"}
//   {"action":"register","outcome":"committed","version":3,"hostPublicKeyB64":"..."}
//
// `Request::isValid` is the one validation rule every path applies; an
// invalid request is answered `unavailable` by its receiver. Values; JSON
// decoding throws `support::DecodeError`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/json_hooks.h"

namespace varn::pairing {

namespace PushControlWire {

inline constexpr std::string_view requestKind = "pushControl";
inline constexpr std::int64_t currentVersion = 1;
// How long a foreground report holds, in milliseconds.
inline constexpr std::int64_t foregroundLeaseMilliseconds = 55000;
// How far ahead of the connector's clock a report may be dated.
inline constexpr std::int64_t visibilityFutureSlackMilliseconds = 10000;
// The largest registration version and visibility time `isValid` accepts.
inline constexpr std::int64_t maximumVersion = INT64_MAX - 1;
inline constexpr std::int64_t maximumObservedAt = INT64_MAX - (foregroundLeaseMilliseconds + 1);

// "register" is a C++ keyword: the case is `registration`, its raw value "register".
enum class Action { metadata, registration, clear, visibility };
constexpr auto varnEnumNames(Action) {
  return support::makeEnumNames<Action>("Action", {{Action::metadata, "metadata"},
                                                   {Action::registration, "register"},
                                                   {Action::clear, "clear"},
                                                   {Action::visibility, "visibility"}});
}
VARN_ENUM(Visibility, foreground, background)
VARN_ENUM(Outcome, metadata, committed, superseded, unavailable, expired)

struct Request {
  std::int64_t v = currentVersion;
  std::string kind = std::string(requestKind);
  Action action = Action::metadata;
  std::optional<std::int64_t> version;
  std::optional<std::string> capabilityB64;
  std::optional<std::string> privacy;  // "show" or "hide"
  std::optional<Visibility> visibility;
  std::optional<std::int64_t> observedAt;  // milliseconds since 1970

  Request() = default;
  explicit Request(Action action, std::optional<std::int64_t> version = std::nullopt,
          std::optional<std::string> capabilityB64 = std::nullopt, std::optional<std::string> privacy = std::nullopt,
          std::optional<Visibility> visibility = std::nullopt, std::optional<std::int64_t> observedAt = std::nullopt)
      : action(action),
        version(version),
        capabilityB64(std::move(capabilityB64)),
        privacy(std::move(privacy)),
        visibility(visibility),
        observedAt(observedAt) {}

  // Version 1, kind "pushControl", and exactly the fields the action takes:
  //   metadata:   none
  //   register:   version 1...maximumVersion, non-empty capabilityB64,
  //               privacy "show" or "hide"
  //   clear:      version 1...maximumVersion
  //   visibility: visibility, observedAt 1...maximumObservedAt
  bool isValid() const;

  friend bool operator==(const Request&, const Request&) = default;
  template <class Self = Request>
  static auto jsonFields() {
    return support::FieldTable{support::field("v", &Self::v),
                               support::field("kind", &Self::kind),
                               support::field("action", &Self::action),
                               support::field("version", &Self::version),
                               support::field("capabilityB64", &Self::capabilityB64),
                               support::field("privacy", &Self::privacy),
                               support::field("visibility", &Self::visibility),
                               support::field("observedAt", &Self::observedAt)};
  }
};

struct Reply {
  Action action = Action::metadata;
  Outcome outcome = Outcome::unavailable;
  std::optional<std::int64_t> version;
  std::optional<std::string> hostPublicKeyB64;

  friend bool operator==(const Reply&, const Reply&) = default;
  template <class Self = Reply>
  static auto jsonFields() {
    return support::FieldTable{support::field("action", &Self::action), support::field("outcome", &Self::outcome),
                               support::field("version", &Self::version),
                               support::field("hostPublicKeyB64", &Self::hostPublicKeyB64)};
  }
};

VARN_DECLARE_JSON(Request)
VARN_DECLARE_JSON(Reply)

}  // namespace PushControlWire

}  // namespace varn::pairing
