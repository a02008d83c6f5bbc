#pragma once
// The stored record of a paired host, the transports and terminal routes by
// which it is reached, and the rule that recognises a pairing payload
// presented again as a host already on record.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/connection_state.h"
#include "domain/host_descriptor.h"
#include "domain/host_ecosystem.h"
#include "domain/sync_cursor.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

VARN_ENUM(TransportKind, direct, relay, unixSocket, sshTunnel)
VARN_ENUM(TerminalTransportKind, ssh, mosh)

// How a host's terminal is reached over SSH. The credential itself is never
// part of the route, only the name under which it is stored.
struct SshRoute {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string credentialRef;
  std::optional<std::string> pinnedFingerprint;
  std::optional<std::string> launchCommand;

  friend bool operator==(const SshRoute& a, const SshRoute& b);
  template <class S = SshRoute>
  static auto jsonFields() {
    return support::FieldTable{support::field("host", &S::host),
                               support::field("port", &S::port),
                               support::field("user", &S::user),
                               support::field("credentialRef", &S::credentialRef),
                               support::field("pinnedFingerprint", &S::pinnedFingerprint),
                               support::field("launchCommand", &S::launchCommand)};
  }
};

VARN_DECLARE_JSON(SshRoute)

// How a host's terminal is reached over mosh; the session key is named, never held.
struct MoshRoute {
  std::string host;
  std::int64_t port = 0;
  std::string keyRef;
  SshRoute bootstrap;  // the route over which the mosh session is started

  friend bool operator==(const MoshRoute& a, const MoshRoute& b);
  template <class S = MoshRoute>
  static auto jsonFields() {
    return support::FieldTable{support::field("host", &S::host), support::field("port", &S::port),
                               support::field("keyRef", &S::keyRef), support::field("bootstrap", &S::bootstrap)};
  }
};

VARN_DECLARE_JSON(MoshRoute)

// The stored record of one paired host. Its descriptor's payload may carry a
// secret (see domain/host_descriptor.h): keep stored records in the credential
// store.
struct HostRecord {
  HostDescriptor descriptor;
  HostEcosystem ecosystem = HostEcosystem::paseo;
  std::vector<TransportKind> transportPreference;  // most preferred first; may be empty
  bool autoConnect = false;
  support::Date pairedAt;
  std::optional<support::Date> lastConnectedAt;
  std::optional<SyncCursor> lastCursor;
  bool isArchived = false;
  HostHealth health;
  std::optional<SshRoute> sshRoute;
  std::optional<std::string> machineID;
  std::optional<std::string> materialGeneration;  // opaque, never interpreted

  HostRecord() = default;
  // The ecosystem is inferred from the descriptor's payload.
  HostRecord(HostDescriptor descriptor, std::vector<TransportKind> transportPreference, bool autoConnect,
             support::Date pairedAt, std::optional<support::Date> lastConnectedAt, std::optional<SyncCursor> lastCursor,
             bool isArchived, HostHealth health, std::optional<SshRoute> sshRoute, std::optional<std::string> machineID,
             std::optional<std::string> materialGeneration);

  const std::string& id() const { return descriptor.id; }

  friend bool operator==(const HostRecord& a, const HostRecord& b);
  template <class S = HostRecord>
  static auto jsonFields() {
    return support::FieldTable{support::field("descriptor", &S::descriptor),
                               support::field("ecosystem", &S::ecosystem),
                               support::field("transportPreference", &S::transportPreference),
                               support::field("autoConnect", &S::autoConnect),
                               support::field("pairedAt", &S::pairedAt),
                               support::field("lastConnectedAt", &S::lastConnectedAt),
                               support::field("lastCursor", &S::lastCursor),
                               support::field("isArchived", &S::isArchived),
                               support::field("health", &S::health),
                               support::field("sshRoute", &S::sshRoute),
                               support::field("machineID", &S::machineID),
                               support::field("materialGeneration", &S::materialGeneration)};
  }
};

VARN_DECLARE_JSON(HostRecord)

namespace HostRegistrationIdentity {

// Whether two payloads reach the same registered host: Paseo offers by server
// id, direct WebSockets by URL, connectors by public key or device id. No
// other payloads are ever the same identity, even when identical.
bool sameIdentity(const PairingPayload& a, const PairingPayload& b);

// The id of the first record (archived ones included) whose payload is the
// same identity as `payload`.
std::optional<std::string> existingID(const PairingPayload& payload, const std::vector<HostRecord>& records);

}  // namespace HostRegistrationIdentity

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::SshRoute)
VARN_DOMAIN_HASH(varn::domain::HostRecord)
