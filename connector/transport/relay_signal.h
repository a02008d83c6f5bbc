#pragma once
// Small JSON documents between connector and device that travel beside the
// sealed data plane, not in it: the device's hello and its acknowledgement,
// the peer-closed notice, ping and pong, and the four refusal notices.
// Callers put a document, as the payload, into a control frame addressed to
// the device's connection; framing is theirs. Byte tables in
// connector/transport/WIRE.md.
//
// Writing: compact JSON with sorted keys; "/" is written as "\/" (the form
// devices already parse and compare). Every flag a device sends counts only as
// the JSON string "1": true, the number 1 or "yes" count as absent.
//
// Parsers never throw: anything that is not their document answers no value.
// Callers try `parsePeerClosed` first, then `parseHello`, then their own
// control types, so a document with a valid "publicKey" is a hello whatever
// else it holds. Pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/uuid.h"

namespace varn::connector::RelaySignal {

// A device hello. `publicKey` is the device's 32-byte X25519 public key.
struct DeviceHello {
  support::Bytes publicKey;
  std::optional<std::string> deviceName;
  std::optional<std::string> appState;
  std::optional<std::string> nonceFingerprint;          // "nf"
  std::optional<std::string> creationOptionsFreshness;  // "co": "1" or none
  std::optional<std::string> providerStatus;            // "ps": "1" or none
  std::optional<std::string> gitFactsForce;             // "gf": "1" or none
  bool providerNotice = false;                          // "pn", only with "ps"
  bool gitNotice = false;                               // "gn", only with "gf"
  bool directoryNotice = false;                         // "dn"
  bool paseoPlanMode = false;
  bool readBudget = false;                              // "rb"
  bool agentModelLane = false;                          // "amLane"
  bool agentModelBudgetSync = false;
  bool projectReads = false;
  bool agentModelReady = false;
  bool agentModelReadV2 = false;

  friend bool operator==(const DeviceHello&, const DeviceHello&);
};

// The arguments of the hello acknowledgement, in the order of the document's
// table. The agent/model keys are written only with an epoch, and
// "amBudgetSync", "amProjectReads", "amReady", "amReadV2" form a chain (each
// needs `readBudget` and the one before it).
struct HelloAck {
  std::string deviceID;
  std::optional<std::string> deviceName;
  std::optional<std::string> pushHostPubKey;
  std::optional<std::string> creationOptionsFreshness;
  std::optional<std::string> providerStatus;
  std::optional<std::string> gitFactsForce;
  bool providerNotice = false;
  bool gitNotice = false;
  bool directoryNotice = false;
  bool paseoPlanMode = false;
  bool readBudget = false;
  std::optional<support::Uuid> agentModelEpoch;
  std::optional<std::uint64_t> agentModelBudget;
  bool agentModelBudgetSync = false;
  bool projectReads = false;
  bool agentModelReady = false;
  bool agentModelReadV2 = false;
};

std::optional<DeviceHello> parseHello(support::ByteView bytes);
support::Bytes helloAckPayload(const HelloAck& ack);

// {"connID":"<upper-case UUID>","type":"peer_closed"}
support::Bytes peerClosedPayload(const support::Uuid& connID);
// The "connID" text exactly as sent; none unless the bytes are an object of
// string values only whose "type" is "peer_closed".
std::optional<std::string> parsePeerClosed(support::ByteView bytes);

support::Bytes pingPayload();                  // {"type":"ping"}
support::Bytes pongPayload();                  // {"type":"pong"}
support::Bytes deviceRevokedPayload();         // kind "deviceRevoked"
support::Bytes sessionKeyMismatchPayload();    // kind "sessionKeyMismatch" (message with U+2014)
support::Bytes pairingWindowClosedPayload();   // kind "pairingWindowClosed", no message
support::Bytes nonceMismatchPayload();         // kind "nonceMismatch"

}  // namespace varn::connector::RelaySignal
