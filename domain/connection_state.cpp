#include "domain/connection_state.h"

#include "support/json_codec.h"

namespace varn::domain {

bool canTransition(ConnectionState from, ConnectionState to) {
  if (from == to) return true;
  using enum ConnectionState;
  switch (from) {
    case idle: return to == connecting;
    case connecting: return to == online || to == offline;
    case online: return to == degraded || to == offline;
    case degraded: return to == online || to == offline;
    case offline: return to == connecting;
  }
  return false;
}

TypedHostError TypedHostError::make(TypedHostErrorCode code, std::string detail) {
  switch (code) {
    case TypedHostErrorCode::unreachable: return unreachable(std::move(detail));
    case TypedHostErrorCode::authRejected: return authRejected();
    case TypedHostErrorCode::pairingExpired: return pairingExpired();
    case TypedHostErrorCode::wireDrift: return wireDrift(std::move(detail));
    case TypedHostErrorCode::tunnelFailed: return tunnelFailed(std::move(detail));
    case TypedHostErrorCode::rateLimited: return rateLimited();
    case TypedHostErrorCode::ecoDisabled: return ecoDisabled();
  }
  return unreachable(std::move(detail));
}

const std::string& TypedHostError::detail() const {
  static const std::string empty;
  return std::visit(
      [](const auto& c) -> const std::string& {
        if constexpr (requires { c.detail; }) {
          return c.detail;
        } else {
          return empty;
        }
      },
      value);
}

std::optional<TypedHostError> TypedHostError::fromError(const support::Error& error) {
  const auto code = error.as<TypedHostErrorCode>();
  if (!code) return std::nullopt;
  return make(*code, error.detail());
}

support::Json varnToJson(const TypedHostError& value, const support::JsonOptions& options) {
  return support::encodeJson(value.value, options);
}

void varnFromJson(const support::Json& json, TypedHostError& value, const support::JsonOptions& options) {
  support::decodeJsonInto(json, value.value, options);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_RECORD(TypedHostError)

TypedHostErrorCode TypedHostError::code() const {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kCode; }, value);
}

TypedHostError::TypedHostError(Value value) : value(std::move(value)) {}
VARN_DOMAIN_DEFINE_VALUE_EQUALS(TypedHostError)
VARN_DOMAIN_DEFINE_EQUALS(HostHealth)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::HostHealth)
VARN_DOMAIN_DEFINE_VALUE_HASH(varn::domain::TypedHostError)
