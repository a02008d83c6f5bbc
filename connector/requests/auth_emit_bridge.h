#pragma once
// How the provisioning authentication orchestrator reaches the devices: its
// authentication-request frames go to `send` (the app delivers them), its
// events to `reportSink`. A Happy account-link request is written without a
// deep link; the bridge fills one in (`happyDeepLink`) at the moment of
// sending, and drops the frame when no link can be had.
//
// A value of thread-safe closures; `push` and `report` may run concurrently.

#include <functional>
#include <optional>
#include <string>

#include "connector/discovery/provisioning_auth_orchestrator.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::connector {

class AuthEmitBridge final : public AuthEmitting {
 public:
  using DeepLink = std::function<support::Task<std::optional<std::string>>(std::string requestID)>;
  // Delivers one frame; answers the devices it was handed to.
  using Send = std::function<support::Task<AuthRecipients>(support::Bytes frame)>;
  using ReportSink = std::function<support::Task<void>(AuthOrchestratorEvent event)>;

  AuthEmitBridge(DeepLink happyDeepLink, Send send, ReportSink reportSink)
      : happyDeepLink_(std::move(happyDeepLink)), send_(std::move(send)), reportSink_(std::move(reportSink)) {}

  // No recipients when the frame was dropped (no link to be had, no sender).
  support::Task<AuthRecipients> push(support::Bytes frame) override;
  support::Task<void> report(AuthOrchestratorEvent event) override;

  // The frame to send: unchanged unless it is a Happy account-link request
  // ("kind" "authRequest", "eco" "happy", a string "requestID", "request"
  // {"case": "happyAccountLink"}) without a non-empty "deepLink"; such a
  // frame is written anew with the link `happyDeepLink` gives, or dropped
  // (none) when it gives none or an empty one.
  static support::Task<std::optional<support::Bytes>> rebuildIfHappyPlaceholder(support::Bytes frame,
                                                                                DeepLink happyDeepLink);

 private:
  DeepLink happyDeepLink_;
  Send send_;
  ReportSink reportSink_;
};

}  // namespace varn::connector
