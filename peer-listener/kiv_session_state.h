#pragma once
// Internal: the state every copy of a KivPairingSession shares, and the small
// helpers its request paths have in common. For the session's .cpp files only.

#include "history-images/history_image_assets.h"
#include "history-images/image_staging.h"
#include "history-images/work_queue.h"
#include "observability/logger.h"
#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_status_gate.h"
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

// Waits for the services behind the listener's closures (see the session's
// header); businessUnavailable when the wait passes its limit.
Task<void> awaitBusiness(const KivListenerServices& services, support::Clock& clock);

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

}  // namespace session_detail

}  // namespace varn::peer_listener
