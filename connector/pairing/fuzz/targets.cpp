/*
 * Drives the pairing code's readers of outside input with arbitrary bytes and checks properties of
 * what they accept. Input that a reader refuses ends the run quietly, while accepted input is
 * carried on into the code that uses it: ledger queries, the nonce choice and the acknowledgement.
 * No state is kept between runs, so an input replays alone.
 */
#include "connector/pairing/fuzz/targets.h"

#include "connector/model/device_record.h"
#include "connector/pairing/cloud_pairing_ledger.h"
#include "connector/pairing/hello_admission.h"
#include "connector/transport/relay_signal.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

namespace {

void ledgerDocument(support::ByteView document) {
  CloudPairingLedger ledger;
  try {
    ledger = CloudPairingLedger::decode(document);
  } catch (const support::DecodeError&) {
    // Only a decode error counts as a refusal; another exception type passes through and fails the
    // run.
    return;
  }
  const support::Bytes again = ledger.encode();
  support::testing::require(CloudPairingLedger::decode(again) == ledger, "ledger round trip");
  (void)ledger.admits("device", "0123456789abcdef", support::Date{});
  (void)ledger.holdsAttempt("device", support::Date{});
}

void hello(support::ByteView bytes) {
  const std::optional<RelaySignal::DeviceHello> parsed = RelaySignal::parseHello(bytes);
  if (!parsed) return;
  support::testing::require(parsed->publicKey.size() == 32, "a hello's key is 32 bytes");
  // The nonces all differ, so the chosen bytes tell which one was taken. The review deadline of 10
  // against a `now` of 5 keeps the review nonce in time.
  HelloNonces nonces;
  nonces.known = support::Bytes{1, 2, 3};
  nonces.pending = support::Bytes{4, 5, 6};
  nonces.review = support::Bytes{7};
  nonces.reviewDeadline = support::Date{10};
  nonces.rejected = {support::Bytes{8}};
  for (const bool revoked : {false, true}) {
    const HelloNonceChoice choice = chooseHelloNonce(nonces, parsed->nonceFingerprint, revoked, support::Date{5});
    if (const auto* chosen = std::get_if<HelloNonceChosen>(&choice)) {
      support::testing::require(!(revoked && chosen->nonce == *nonces.known), "a tombstone re-admits no one");
      support::testing::require(!chosen->provisional || !parsed->nonceFingerprint, "only a hello without nf waits");
    }
  }
  RelaySignal::HelloAck ack;
  ack.deviceID = DeviceRecord::fingerprint(parsed->publicKey);
  ack.creationOptionsFreshness = parsed->creationOptionsFreshness;
  ack.directoryNotice = parsed->directoryNotice;
  ack.readBudget = parsed->readBudget;
  (void)RelaySignal::helloAckPayload(ack);
}

}  // namespace

void pairingInput(support::ByteView input) {
  // An empty input has no selector byte to read; a single byte gives its reader an empty document.
  if (input.empty()) return;
  const support::ByteView rest(input.data() + 1, input.size() - 1);
  switch (input[0] % 2) {
    case 0:
      ledgerDocument(rest);
      break;
    case 1:
      hello(rest);
      break;
  }
}

}  // namespace varn::connector::fuzz
