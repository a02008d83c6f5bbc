#pragma once
// How a host is doing: the state of its connection with the legal moves
// between states, the typed failures a host connection reports, and a
// timestamped health observation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/error.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::domain {

VARN_ENUM(ConnectionState, idle, connecting, online, degraded, offline)

// Staying in a state is always legal; otherwise idle → connecting,
// connecting → online | offline, online → degraded | offline,
// degraded → online | offline, offline → connecting. Nothing returns to idle.
bool canTransition(ConnectionState from, ConnectionState to);

// The codes of `TypedHostError`, also its case names.
VARN_ENUM(TypedHostErrorCode, unreachable, authRejected, pairingExpired, wireDrift, tunnelFailed, rateLimited,
          ecoDisabled)

namespace host_error {
template <TypedHostErrorCode C>
struct WithDetail {
  static constexpr TypedHostErrorCode kCode = C;
  static constexpr std::string_view kCaseName = support::rawValue(C);
  std::string detail;  // the reporter's free-form explanation
  template <class Self = WithDetail>
  static auto jsonFields() { return support::FieldTable{support::field("detail", &Self::detail)}; }
  friend bool operator==(const WithDetail&, const WithDetail&) = default;
};
template <TypedHostErrorCode C>
struct Plain {
  static constexpr TypedHostErrorCode kCode = C;
  static constexpr std::string_view kCaseName = support::rawValue(C);
  friend bool operator==(const Plain&, const Plain&) = default;
};
}  // namespace host_error

// A typed failure of a host connection. It travels as a value (in JSON, in
// entries and health records) and is thrown as `support::Error` with its code
// and detail (`toError`, `fromError`).
struct TypedHostError {
  using Value = std::variant<host_error::WithDetail<TypedHostErrorCode::unreachable>,
                             host_error::Plain<TypedHostErrorCode::authRejected>,
                             host_error::Plain<TypedHostErrorCode::pairingExpired>,
                             host_error::WithDetail<TypedHostErrorCode::wireDrift>,
                             host_error::WithDetail<TypedHostErrorCode::tunnelFailed>,
                             host_error::Plain<TypedHostErrorCode::rateLimited>,
                             host_error::Plain<TypedHostErrorCode::ecoDisabled>>;
  Value value;

  static TypedHostError unreachable(std::string detail) {
    return {Value{std::in_place_index<0>, host_error::WithDetail<TypedHostErrorCode::unreachable>{std::move(detail)}}};
  }
  static TypedHostError authRejected() { return {Value{std::in_place_index<1>}}; }
  static TypedHostError pairingExpired() { return {Value{std::in_place_index<2>}}; }
  static TypedHostError wireDrift(std::string detail) {
    return {Value{std::in_place_index<3>, host_error::WithDetail<TypedHostErrorCode::wireDrift>{std::move(detail)}}};
  }
  static TypedHostError tunnelFailed(std::string detail) {
    return {Value{std::in_place_index<4>, host_error::WithDetail<TypedHostErrorCode::tunnelFailed>{std::move(detail)}}};
  }
  static TypedHostError rateLimited() { return {Value{std::in_place_index<5>}}; }
  static TypedHostError ecoDisabled() { return {Value{std::in_place_index<6>}}; }
  // The error of a code; `detail` is kept only by the three cases that carry one.
  static TypedHostError make(TypedHostErrorCode code, std::string detail = {});

  TypedHostErrorCode code() const;  // the case's `kCode`
  // The detail of `unreachable`, `wireDrift` and `tunnelFailed`; empty otherwise.
  const std::string& detail() const;

  support::Error toError() const { return support::Error(code(), detail()); }
  [[noreturn]] void raise() const { throw toError(); }
  // The typed host error an `Error` carries, when it carries one.
  static std::optional<TypedHostError> fromError(const support::Error& error);

  VARN_DOMAIN_RECORD(TypedHostError)
  TypedHostError(Value value);  // NOLINT: a case converts
  friend bool operator==(const TypedHostError& a, const TypedHostError& b);
  friend support::Json varnToJson(const TypedHostError& value, const support::JsonOptions& options);
  friend void varnFromJson(const support::Json& json, TypedHostError& value, const support::JsonOptions& options);
};

struct HostHealth {
  ConnectionState state = ConnectionState::idle;
  std::optional<std::int64_t> latencyMs;
  std::optional<TypedHostError> lastError;
  support::Date observedAt;

  friend bool operator==(const HostHealth& a, const HostHealth& b);
  template <class S = HostHealth>
  static auto jsonFields() {
    return support::FieldTable{support::field("state", &S::state), support::field("latencyMs", &S::latencyMs),
                               support::field("lastError", &S::lastError), support::field("observedAt", &S::observedAt)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::TypedHostError)
VARN_DOMAIN_HASH(varn::domain::HostHealth)
