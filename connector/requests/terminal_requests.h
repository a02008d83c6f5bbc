#pragma once
// herdr's panes on the relay terminal channel, and the keys that channel and
// the HTTPS mailboxes use: the answer to one decrypted terminal request
// (`terminalReply`), the grant of a terminal session to a cloud-paired device
// (`grant`), and that device's pairing key (`httpPairingKey`).
//
// A terminal reply is bounded: a read asks for 1 to 2,000 lines and a list or
// read reply over 1,048,576 bytes becomes "result_too_large". A grant's
// `isAuthorized` turns false for good once the authorization epoch changes,
// hellos are rejected or the device is revoked; `terminalReply` checks it
// before it calls the pane server.
//
// Thread-safe; the engine's state lock is taken for short sections only and
// never across a call to the pane server or the key store. Keys never reach a
// log.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::relay {
class RelayTerminalCipher;
}

namespace varn::connector {

class EngineCore;
class PairingBook;

// What a terminal session of one device may use: its cipher and the test of
// whether it may still be served (callable from any task).
struct TerminalGrant {
  std::shared_ptr<relay::RelayTerminalCipher> cipher;
  std::function<bool()> isAuthorized;
};

class TerminalRequests {
 public:
  TerminalRequests(EngineCore& core, PairingBook& book) : core_(core), book_(book) {}

  // The reply envelope of one decrypted terminal request ("paneList",
  // "paneRead", "paneSendText"). Throws the codec's error for bytes that are
  // no device request, `relay::RelayTransportError::invalidResponse` for
  // another kind, and the cancellation error when `authorized` answers false
  // or the task is cancelled (before the pane server is called).
  support::Task<support::Bytes> terminalReply(support::Bytes request, std::function<bool()> authorized) const;

  // The grant of terminal `terminalID` to the relay device `relayDevice` with
  // `fingerprint`, or none (not authorized, not admitted by the ledger, no
  // record or nonce, no cloud relay). Throws when the key store or the key
  // agreement fails.
  std::optional<TerminalGrant> grant(const support::Uuid& terminalID, const std::string& relayDevice,
                                     const std::string& fingerprint) const;

  // The 32-byte pairing key of a cloud-paired device, or none when the ledger
  // does not admit it now or the key store holds no record or nonce for it.
  // Throws when the ledger, the key store or the key agreement fails.
  std::optional<support::Bytes> httpPairingKey(const std::string& fingerprint, const std::string& relayDevice) const;

  // The authorization test of one fingerprint as of now: true while the
  // authorization epoch is unchanged, hellos are accepted and the fingerprint
  // is not revoked.
  std::function<bool()> authorization(const std::string& fingerprint) const;

 private:
  EngineCore& core_;
  PairingBook& book_;
};

}  // namespace varn::connector
