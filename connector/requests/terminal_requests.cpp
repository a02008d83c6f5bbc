/*
 * Answers herdr pane requests from a relay terminal and decides which devices may open one. grant
 * joins the pairing book's authorization test with the key from httpPairingKey, and builds a
 * cipher from that key and the connector, relay device, fingerprint and terminal ids.
 * terminalReply runs the authorization test it is given once, before it calls the pane server.
 * Pane server failures become a reason code in the reply, while cancellation leaves as an
 * exception.
 */
#include "connector/requests/terminal_requests.h"

#include <utility>
#include <variant>
#include <vector>

#include "connector/engine/contracts/key_store.h"
#include "connector/engine/contracts/app_services.h"
#include "connector/engine/contracts/relay_transport.h"
#include "connector/engine/engine_service.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/pairing/pairing_book.h"
#include "connector/requests/pane_requests.h"
#include "pairing/pairing_crypto.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_transport_error.h"
#include "support/error.h"
#include "support/visit.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;
namespace request = DataPlaneCodec::request;

// The reply itself, or the same kind's "result_too_large" when it is longer
// than the cap.
support::Bytes sized(support::Bytes reply, const std::function<support::Bytes(std::string)>& tooLarge) {
  // The cap is inclusive: 1,048,576 bytes pass, one more is replaced. The substitute is not
  // measured again, since it carries a reason in place of the payload.
  if (reply.size() <= PaneRequests::replyCapBytes) return reply;
  return tooLarge("result_too_large");
}

}  // namespace

std::function<bool()> TerminalRequests::authorization(const std::string& fingerprint) const {
  return book_.authorization(fingerprint);
}

std::optional<support::Bytes> TerminalRequests::httpPairingKey(const std::string& fingerprint,
                                                               const std::string& relayDevice) const {
  // The ledger is loaded on each call and asked first, so a device it does not admit now is turned
  // away before the key store is touched.
  const CloudPairingLedger ledger = book_.loadCloudPairingLedger();
  if (!ledger.admits(relayDevice, fingerprint, log_.now())) return std::nullopt;
  const std::shared_ptr<DeviceKeyStoring>& keys = keys_;
  if (!keys) return std::nullopt;
  std::optional<DeviceRecord> record;
  for (DeviceRecord& candidate : keys->deviceRecords()) {
    if (candidate.deviceID() == fingerprint) {
      record = std::move(candidate);
      break;
    }
  }
  if (!record) return std::nullopt;
  const std::optional<support::Bytes> nonce = keys->pairingNonce(fingerprint);
  if (!nonce) return std::nullopt;
  // The private key is fetched last, once a record and a nonce are known to exist for the device.
  const support::Bytes connectorPrivate = keys->connectorPrivateKey();
  return pairing::PairingCrypto::connectorSessionKey(connectorPrivate, record->publicKey(), *nonce);
}

std::optional<TerminalGrant> TerminalRequests::grant(const support::Uuid& terminalID, const std::string& relayDevice,
                                                     const std::string& fingerprint) const {
  // The test is taken before the ledger and the keys are read. If the epoch changes during those
  // reads, this test turns false; one taken afterwards would start from the new epoch and miss the
  // change.
  std::function<bool()> isAuthorized = authorization(fingerprint);
  if (!isAuthorized()) return std::nullopt;
  const std::shared_ptr<CloudRelayTransporting>& cloud = cloud_;
  if (!cloud) return std::nullopt;
  const std::optional<support::Bytes> key = httpPairingKey(fingerprint, relayDevice);
  if (!key) return std::nullopt;
  auto cipher = std::make_shared<relay::RelayTerminalCipher>(*key, cloud->connectorID(), relayDevice, fingerprint,
                                                             terminalID);
  return TerminalGrant{std::move(cipher), std::move(isAuthorized)};
}

support::Task<support::Bytes> TerminalRequests::terminalReply(support::Bytes requestBytes,
                                                              std::function<bool()> authorized) const {
  const DataPlaneCodec::DeviceRequest decoded = DataPlaneCodec::decodeDeviceRequest(requestBytes);
  // No provider and a provider that returns null are treated alike: a list or read then answers
  // "daemon_unreachable", a send "no_pane_server".
  const std::shared_ptr<HerdrPaneServing> server = paneServer_ ? paneServer_() : nullptr;
  co_await support::checkCancellation();
  // An empty test counts as a refusal. Decoding has already happened, so malformed bytes raise the
  // codec's error even for a device that is not authorized.
  if (!authorized || !authorized()) support::throwCancellation();

  if (const auto* list = std::get_if<request::PaneList>(&decoded)) {
    // The captured pointer leads into `decoded`, which lives in the coroutine frame, so the lambda
    // still works after the await below.
    const auto unavailable = [list](std::string reason) {
      return DataPlaneCodec::encodePaneList(std::nullopt, std::move(reason), list->requestID, list->eco);
    };
    // No value means the server could not be asked; an empty vector is a real answer and is sent
    // as a list without panes.
    std::optional<std::vector<domain::HerdrPaneListing>> panes;
    if (server) {
      try {
        panes = co_await server->listPanes();
      } catch (...) {
        if (support::isCancellation(std::current_exception())) throw;
      }
    }
    log_.log(LogLevel::debug, "relay.data", "Relay terminal pane list prepared", "terminalPaneList",
             {{"count", public_(panes ? std::to_string(panes->size()) : std::string("unavailable"))}});
    if (!panes) co_return unavailable("daemon_unreachable");
    co_return sized(DataPlaneCodec::encodePaneList(*panes, std::nullopt, list->requestID, list->eco), unavailable);
  }
  if (const auto* read = std::get_if<request::PaneRead>(&decoded)) {
    const auto unavailable = [read](std::string reason) {
      return DataPlaneCodec::encodePaneRead(std::nullopt, std::move(reason), read->requestID, read->eco);
    };
    // Both bounds are allowed. The check comes before the server is used, so 0 or 2,001 lines
    // answer "invalid_lines" even when no server is installed.
    if (read->lines < PaneRequests::minimumLines || read->lines > PaneRequests::maximumLines) {
      co_return unavailable("invalid_lines");
    }
    std::optional<std::string> text;
    if (server) {
      try {
        text = co_await server->readPane(read->paneID, read->lines);
      } catch (...) {
        if (support::isCancellation(std::current_exception())) throw;
      }
    }
    if (!text) co_return unavailable("daemon_unreachable");
    co_return sized(DataPlaneCodec::encodePaneRead(*text, std::nullopt, read->requestID, read->eco), unavailable);
  }
  if (const auto* send = std::get_if<request::PaneSendText>(&decoded)) {
    const auto unavailable = [send](std::string reason) {
      return DataPlaneCodec::encodePaneSendText(std::move(reason), send->requestID, send->eco);
    };
    // Here it is certain that no text was sent, so the reason differs from the unknown outcome
    // used below.
    if (!server) co_return unavailable("no_pane_server");
    bool sent = false;
    try {
      co_await server->sendText(send->paneID, send->text);
      sent = true;
    } catch (...) {
      // The text may have reached the pane before the call threw, so other errors are reported as
      // an unknown outcome, not as a text that was not sent.
      if (support::isCancellation(std::current_exception())) throw;
    }
    if (!sent) co_return unavailable("input_outcome_unknown");
    try {
      co_return DataPlaneCodec::encodePaneSendText(std::nullopt, send->requestID, send->eco);
    } catch (...) {
      // The text went out but no reply says so: the outcome stays unknown.
    }
    co_return unavailable("input_outcome_unknown");
  }
  support::raise(relay::RelayTransportError::invalidResponse, "terminal request kind not served");
}

}  // namespace varn::connector
