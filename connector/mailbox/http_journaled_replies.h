#pragma once
// The turn interrupt and the four Paseo setting changes of the HTTPS
// operation road (plan mode, service tier, session model, thinking level),
// each carried out at most once under the delivery journal with the
// journal's one journaled execution. The claim's id is the ticket (an entry
// action admission prepared for the claim runs), a resumed claim is
// recovering. Journal keys, stored and never to change:
//
//   turn interrupt   "stop:" <claim id>
//   plan mode        "plan:" <fingerprint> ":" <request id>
//   service tier     "service-tier:" <fingerprint> ":" <request id>
//   session model    "session-model:" <fingerprint> ":" <request id>
//   thinking level   "paseo-thinking:" <fingerprint> ":" <request id>
//
// (ids as upper-case UUID text). The first run stores its reply's bytes,
// which every later claim of the key and payload gets back. While the
// journal cannot tell (an entry still open, another payload under the key, a
// resumed claim without an entry) the answer is neutral and changes nothing:
// the pending "commandReceipt" of the interrupt, outcome `unknown` for a
// setting.
//
// Nothing leaves an entry open for good. A bridge that fails an interrupt
// stores a "rejected" receipt (resolved at the failure), so a repeat learns
// what happened. An entry left open by a stop or a crash between begin and
// finish is closed, once the journal's begin lease has passed (10 minutes)
// or at once when the process that began it is gone, with an "expired"
// receipt for the interrupt and outcome `unknown` for a setting, which
// every later claim of the key gets, resumed or not: the action is never
// carried out a second time.
//
// Throws `RelayTransportError::invalidConfiguration` for a setting that is
// not a valid change and for an engine without a journal; the cancellation
// error when a setting's device is no longer authorized; the journal's
// errors.

#include <memory>
#include <string>

#include "connector/mailbox/operation_road.h"

namespace varn::connector {

class PaseoOperationsEngine;

class HTTPJournaledReplies final : public HTTPJournaledActions {
 public:
  explicit HTTPJournaledReplies(std::shared_ptr<PaseoOperationsEngine> engine);

  support::Task<support::Bytes> turnInterrupt(DataPlaneCodec::request::TurnInterrupt request, support::Bytes payload,
                                              std::string key, OperationClaim claim,
                                              OperationAuthorization authorized) override;
  support::Task<support::Bytes> paseoPlanMode(DataPlaneCodec::request::PaseoPlanMode request, support::Bytes payload,
                                              std::string key, OperationClaim claim,
                                              OperationAuthorization authorized) override;
  support::Task<support::Bytes> paseoServiceTier(DataPlaneCodec::request::PaseoServiceTier request,
                                                 support::Bytes payload, std::string key, OperationClaim claim,
                                                 OperationAuthorization authorized) override;
  support::Task<support::Bytes> paseoSessionModel(DataPlaneCodec::request::PaseoSessionModel request,
                                                  support::Bytes payload, std::string key, OperationClaim claim,
                                                  OperationAuthorization authorized) override;
  support::Task<support::Bytes> paseoThinking(DataPlaneCodec::request::PaseoThinking request, support::Bytes payload,
                                              std::string key, OperationClaim claim,
                                              OperationAuthorization authorized) override;

 private:
  std::shared_ptr<PaseoOperationsEngine> engine_;
};

}  // namespace varn::connector
