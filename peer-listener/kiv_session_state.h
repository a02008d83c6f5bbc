#pragma once
// Internal: the state every copy of a KivPairingSession shares, and the small
// helpers its request paths have in common. For the session's .cpp files only.

#include "history-images/history_image_assets.h"
#include "history-images/image_staging.h"
#include "history-images/work_queue.h"
#include "observability/logger.h"
#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_request_handlers.h"
#include "peer-listener/kiv_status_gate.h"
#include "peer-listener/kiv_subscription.h"
#include "peer-protocol/pairing_records.h"
#include "support/error.h"

namespace varn::peer_listener {

struct KivPairingSession::Shared {
  observability::Logger log{"pairing"};
  IrohPairingControl control;
  Bytes signingKey;
  std::string endpoint;
  std::string token;
  std::string computerName;
  std::optional<Bytes> enrollmentSecret;
  std::shared_ptr<KivAuthorizationState> authorization;
  std::shared_ptr<history_images::IrohImageStaging> images;
  std::shared_ptr<history_images::IrohHistoryImageAssets> historyAssets;
  std::shared_ptr<history_images::IrohHistoryImageHTTP> objectStore;
  std::shared_ptr<history_images::WorkQueue> credentialIO;
  std::function<std::optional<std::string>(const std::string&)> readApproval;
  std::function<void(const std::string&, const std::string&)> writeApproval;
  AttemptReport attemptReport;
  std::shared_ptr<support::Clock> clock;
  support::Executor executor;
  // Which pairing status questions reach the control service.
  std::shared_ptr<KivStatusGate> statusGate;
};

namespace session_detail {

// Just the "method" of a body (every other member ignored).
struct MethodOnly {
  std::string method;
  template <class S = MethodOnly>
  static auto jsonFields() { return support::FieldTable{support::field("method", &S::method)}; }
};

[[noreturn]] inline void refuse(const char* why) {
  peer_protocol::refusePairing(peer_protocol::IrohPairingFailure::invalidProof, why);
}

// The engine, from the handlers' business gate (see the session's header):
// businessUnavailable when the wait passes the gate's limit, the
// cancellation error when the gate closes.
Task<SharedPeerEngine> awaitBusiness(const KivHandlerContext& handlers);

// The grant, present and equal to `expected`, or invalidProof.
Task<void> requireSameGrant(const KivPairingSession& session, const std::string& tolm, const std::string& expected);

// One diagnostic of a served request: only the fields given, the rest absent.
struct Report {
  const KivPairingSession::Shared& shared;
  support::Uuid attemptID;
  std::string stage;
  support::Instant start;

  void operator()(std::string event, std::optional<std::string> code = std::nullopt,
                  std::optional<std::int64_t> byteOffset = std::nullopt, std::optional<std::int64_t> byteCount = std::nullopt,
                  std::map<std::string, std::string> dialFields = {}) const;
};

// The diagnostics of the five requests that report their steps:
// "<prefix>RequestReceived", "<prefix>RequestAuthorized",
// "<prefix>ResponsePrepared", "<prefix>RequestFailed".
struct Steps {
  std::optional<Report> report;
  std::string prefix;

  void operator()(const char* step, std::optional<std::string> code = std::nullopt) const {
    if (report) (*report)(prefix + step, std::move(code));
  }
};

// The unary dispatcher's rows, one per request: `std::visit` over a decoded
// request does not compile while a request has no row, so a new request is
// checked and gated on purpose. Each row checks its request, takes the
// engine from the gate and calls the request's handler with it, and writes
// the answer into `reply`; `underGrant` is set once the phone's grant was
// found.
struct UnaryRows {
  const KivPairingSession& session;
  const KivPairingSession::Shared& shared;
  const std::shared_ptr<const KivHandlerContext>& handlers;
  const std::string& tolm;
  bool uploadsEnabled = false;
  const Steps& steps;
  peer_bindings::IrohServerReply& reply;
  bool& underGrant;

  Task<void> operator()(const kiv_request::Confirm& confirm) const;
  Task<void> operator()(const kiv_request::Status& status) const;
  Task<void> operator()(const peer_protocol::LinkCheckRequest& link) const;
  Task<void> operator()(const peer_protocol::ProjectCatalogRequest& projects) const;
  Task<void> operator()(const peer_protocol::CreationSelectorRequest& selector) const;
  Task<void> operator()(const peer_protocol::TimelineHistoryRequest& history) const;
  Task<void> operator()(const kiv_request::ServiceTier& tier) const;
  Task<void> operator()(const kiv_request::PushControl& push) const;
  Task<void> operator()(const peer_protocol::TimelineForkRequest& fork) const;
  Task<void> operator()(const peer_protocol::ComposerOptionsRPC& options) const;
  Task<void> operator()(const peer_protocol::SessionCreationRPC& creation) const;
  Task<void> operator()(const peer_protocol::MessageSendRPC& message) const;
  Task<void> operator()(const peer_protocol::ProjectCreationRequest& project) const;
  Task<void> operator()(const peer_protocol::ApprovalResponseRPC& approval) const;
  Task<void> operator()(const peer_protocol::QuestionResponseRPC& question) const;
  Task<void> operator()(const peer_protocol::QuestionRecoveryRPC& recovery) const;
  Task<void> operator()(const peer_protocol::TurnInterruptRPC& stop) const;
  Task<void> operator()(const peer_protocol::HomeConversationsRequest&) const;

  // The phone's grant (invalidProof without one), and the engine from the
  // business gate.
  Task<std::string> lookup() const;
  Task<SharedPeerEngine> business() const;
};

// The subscription server's rows, one per stream, as `UnaryRows`; the phone's
// grant was found before the body was read (`granted`).
struct SubscriptionRows {
  const KivPairingSession& session;
  const KivPairingSession::Shared& shared;
  const std::shared_ptr<const KivHandlerContext>& handlers;
  const std::string& peer;
  const std::string& granted;
  const Output& output;

  Task<void> operator()(const peer_protocol::HomeWatchRequest& request) const;
  Task<void> operator()(const peer_protocol::ProjectCatalogWatchRequest& request) const;
  Task<void> operator()(const peer_protocol::TimelineWatchRequest& request) const;
  Task<void> operator()(const peer_protocol::GitDiffReadRPC& request) const;
  Task<void> operator()(const peer_protocol::TurnDiffReadRPC& request) const;
  Task<void> operator()(const peer_protocol::SkillCatalogRequest& request) const;
  Task<void> operator()(const peer_protocol::WorkspaceFilesReadRPC& request) const;
  Task<void> operator()(const kiv_subscription::Download& download) const;
  Task<void> operator()(const kiv_subscription::OperationWatch& watch) const;

  Task<SharedPeerEngine> business() const;
  // The frames a handler sends go to the subscription's output.
  FrameSend send() const;
};

}  // namespace session_detail

}  // namespace varn::peer_listener
