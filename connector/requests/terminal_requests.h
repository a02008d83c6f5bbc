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
#include <utility>

#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::relay {
class RelayTerminalCipher;
}

namespace varn::connector {

class CloudRelayTransporting;
class DeviceKeyStoring;
class EngineLogging;
class HerdrPaneServing;
class PairingBook;

// What a terminal session of one device may use: its cipher and the test of
// whether it may still be served (callable from any task).
struct TerminalGrant {
  std::shared_ptr<relay::RelayTerminalCipher> cipher;
  std::function<bool()> isAuthorized;
};

class TerminalRequests {
 public:
  // The pane server the application installed, read at each request; none
  // without one.
  using PaneServerOf = std::function<std::shared_ptr<HerdrPaneServing>()>;

  // The log and the book are the engine's and outlive the requests; `keys`
  // is the engine's key store and `cloud` its cloud relay transport (either
  // none when the engine has none).
  TerminalRequests(EngineLogging& log, PairingBook& book, std::shared_ptr<DeviceKeyStoring> keys,
                   std::shared_ptr<CloudRelayTransporting> cloud, PaneServerOf paneServer)
      : log_(log), book_(book), keys_(std::move(keys)), cloud_(std::move(cloud)), paneServer_(std::move(paneServer)) {}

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
  EngineLogging& log_;
  PairingBook& book_;
  std::shared_ptr<DeviceKeyStoring> keys_;
  std::shared_ptr<CloudRelayTransporting> cloud_;
  PaneServerOf paneServer_;
};

}  // namespace varn::connector
