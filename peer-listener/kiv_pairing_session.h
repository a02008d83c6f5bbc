#pragma once
// The Kiv pairing session: the server half of the peer link on the Mac. The
// peer listener builds one each time it starts pairing, with the listener
// identity, this machine's credentials from the pairing control service and
// three closures over the listener's approval storage, then calls `listen`
// with its handler context to serve paired phones: each request the session
// admits goes to its handler (kiv_request_handlers.h) with the engine. The session decides for every request by the
// calling phone's grant whether to serve it (README.md has the roads).
//
// A value: all copies share one state (authorization state, image staging,
// history image assets, the credential queue), so each copy sees the grants
// and staged images of all; the state lives until the last copy goes.
//
// Grants. A phone's grant is the claim under which it was approved; it is
// cached per endpoint id (KivAuthorizationState) and read from the listener's
// store on a cold lookup (`readApproval`, on the concurrent credential
// queue). A cold read that takes longer than `grantReadLimit` (a keyring
// that is slow, or shows its prompt) grants nothing to the request that
// waits; the read goes on, and the grant it finds serves the phone's next
// request. The grant is read anew after each slow step and ahead of each
// frame of a long reply; if it changed or is gone, the call ends.
//
// Refusals on the peer link are uniform: every request the server refuses
// for its own reasons fails with IrohPairingFailure::invalidProof (history
// image access answers with a HistoryImageTransferFailure instead); the RPC
// layer turns every failed call into the same generic remote failure, so
// the phone learns nothing of the cause.
//
// The business gate: the listener's handlers call the engine, which may
// start after the listener. A request that reaches a handler first takes the
// engine from the listener's business gate (the handler context's `gate`),
// waiting at most the gate's limit (10 s in the application); a wait that
// passes the limit fails the request (KivServiceError::businessUnavailable;
// a turn diff answers "busy") instead of holding it for ever, and a gate
// that closes fails it with the cancellation error.
//
// Logging: a few lines of category "pairing" (no values beyond the ones
// named), never a grant, claim, token or credential.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history-images/uploaded_image.h"
#include "peer-bindings/irpc_server.h"
#include "peer-listener/host_attempt_diagnostic.h"
#include "peer-listener/kiv_business_engine.h"
#include "peer-listener/kiv_authorization_state.h"
#include "peer-listener/kiv_request.h"
#include "peer-listener/pairing_control.h"
#include "peer-protocol/peer_request.h"
#include "support/clock.h"

namespace varn::history_images {
class IrohImageArchive;
class IrohImageStaging;
class IrohHistoryImageAssets;
class IrohHistoryImageHTTP;
class WorkQueue;
}  // namespace varn::history_images

namespace varn::peer_listener {

struct KivHandlerContext;

using support::Bytes;
using support::Task;
using Output = std::shared_ptr<peer_bindings::IrohSubscriptionOutput>;

struct KivPairingSessionConfiguration {
  IrohPairingControl control;
  Bytes signingKey;  // the pairing control service's Ed25519 public key
  std::string endpoint;  // this Mac's endpoint id (64 hex)
  std::string token;     // this Mac's bearer token at the control service
  std::string computerName;
  std::optional<Bytes> enrollmentSecret;
  // Reads a phone's stored approval (a claim or "revoked"); may throw.
  std::function<std::optional<std::string>(const std::string& endpointID)> readApproval;
  // Stores a phone's approval; may throw.
  std::function<void(const std::string& endpointID, const std::string& approval)> writeApproval;
  AttemptReport attemptReport;
};

class KivPairingSession {
 public:
  // How long a request waits for a cold read of its phone's grant.
  static constexpr std::chrono::seconds grantReadLimit{10};

  // `objectStore` carries full history images; the executor runs the
  // session's actors; the clock gives its deadlines and diagnostics' times.
  KivPairingSession(KivPairingSessionConfiguration configuration,
                    std::shared_ptr<history_images::IrohHistoryImageHTTP> objectStore, const support::Executor& executor,
                    std::shared_ptr<support::Clock> clock);

  // Starts the peer server for any phone (README.md has the roads), serving
  // with the handlers of `handlers`; its image archive holds the sent
  // images downloads and history image access read.
  Task<peer_bindings::IRPCServer> listen(Bytes secret, std::string relay,
                                         std::shared_ptr<const KivHandlerContext> handlers) const;

  // The phone's grant; none for no approval or "revoked". Fails only when
  // the store's read fails (nothing is cached then).
  Task<std::optional<std::string>> grant(std::string endpointID) const;
  Task<InviteStatus> invitationStatus(std::string id) const;
  // Re-enrols with the enrolment secret (when there is one), then asks for an invite.
  Task<peer_protocol::IrohPairingInvite> issueInvitation() const;

  // The dispatcher of unary requests (everything but history image access).
  Task<peer_bindings::IrohServerReply> handle(std::string authenticatedTolm, Bytes input,
                                              std::shared_ptr<const KivHandlerContext> handlers,
                                              bool uploadsEnabled) const;
  // History image access: a preview, or a ticket for object storage.
  Task<peer_bindings::IrohServerReply> historyImageAccess(peer_protocol::HistoryImageAccessRPC request,
                                                          std::string remote, Bytes secret,
                                                          std::shared_ptr<history_images::IrohImageArchive> archive) const;

  // Records that a phone is paired under `claim` once `resolve` (the control
  // service's word) says so; the JSON of a PairReceipt.
  using Resolve = std::function<Task<ControlStatus>()>;
  Task<Bytes> updateGrant(std::string tolm, std::string claim, Resolve resolve) const;
  Task<Bytes> checkLink(peer_protocol::LinkCheckRequest request, std::string tolm, bool uploadsEnabled,
                        bool turnArchiveEnabled) const;
  Task<Bytes> confirmPairing(std::string tolm, std::string claim, std::string credential) const;
  Task<Bytes> pairingStatus(std::string tolm, std::string claim) const;

  // Shuts a phone out everywhere, in this order: cached and stored "revoked",
  // push revoked, connections dropped, the control service told, the
  // approval removed, the cache forgotten.
  Task<void> revoke(std::string tolm, peer_bindings::IRPCServer listener,
                    std::function<Task<void>(std::string)> revokePush,
                    std::function<void(const std::string&)> removeApproval) const;
  Task<void> revoke(std::string tolm, std::function<void(const std::string&)> removeApproval,
                    std::function<Task<void>(std::string)> disconnect, std::function<Task<void>()> synchronize) const;

  // The download subscription and the duplex handler of the peer server.
  Task<void> serveDownload(std::string peer, Bytes body, Output output, std::string grant,
                           std::shared_ptr<history_images::IrohImageArchive> archive) const;
  Task<void> serveDuplex(std::string peer, Bytes request, std::shared_ptr<peer_bindings::IrohDuplex> stream,
                         std::shared_ptr<const KivHandlerContext> handlers) const;
  // The subscription handler of the peer server.
  Task<void> serveSubscription(std::string peer, Bytes body, Output output,
                               std::shared_ptr<const KivHandlerContext> handlers) const;

  const std::string& endpoint() const;
  std::shared_ptr<KivAuthorizationState> authorization() const;
  std::shared_ptr<history_images::IrohImageStaging> images() const;
  std::shared_ptr<history_images::IrohHistoryImageAssets> historyAssets() const;

  struct Shared;

 private:
  std::shared_ptr<const Shared> shared_;
};

}  // namespace varn::peer_listener
