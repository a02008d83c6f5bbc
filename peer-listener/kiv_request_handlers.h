#pragma once
// The Kiv listener's request handlers: adapters from the peer requests that
// the pairing session decodes and authorises to the engine's peer interface
// (peer-engine/peer_engine.h).
//
// The pairing session takes the engine from the listener's business gate
// (the attempt's `gate`, the one wait of a request) and hands it to the
// handler with the request; the handler (a malformed request is refused
// first where its rule says so) calls the engine, encodes its answer as
// JSON (dates as seconds since 2001-01-01, bytes as Base64), wraps it in the
// peer JSON frame where stated, and logs in its own category. Receipts are
// bare state names ("accepted"), yes or no a JSON Boolean. An outcome the
// agent side reports (a failed project creation, a refused push request) is
// an ordinary answer. Bad input, a closed gate, cancellation and engine
// errors propagate as exceptions to the pairing session, which fails the
// request without detail. KivListenerFailure::invalidEcosystem is the
// listener's only refusal of its own.
//
// Handlers keep no state; many run at once, each in the task the pairing
// session gives its request.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/product_feature.h"
#include "history-images/uploaded_image.h"
#include "peer-bindings/iroh_server.h"
#include "peer-engine/peer_engine.h"
#include "peer-listener/host_attempt_diagnostic.h"
#include "peer-listener/kiv_listener_log.h"
#include "peer-protocol/peer_request.h"
#include "support/clock.h"
#include "support/enum_names.h"

namespace varn::identity {
class CredentialStore;
}

namespace varn::history_images {
class IrohImageArchive;
class IrohTurnArchive;
}  // namespace varn::history_images

namespace varn::peer_listener {

class KivBusinessEngine;

// The listener's refusal of a request of the wrong form (an unknown
// ecosystem, a missing field, a request that is only served otherwise) and
// of invitation and device operations while it has no pairing session.
VARN_ENUM(KivListenerFailure, invalidEcosystem)

// What one start attempt's handlers share, and the attempt's business gate,
// where the pairing session takes the engine it hands them.
struct KivHandlerContext {
  std::shared_ptr<KivBusinessEngine> gate;
  KivListenerLog log;
  std::shared_ptr<history_images::IrohImageArchive> imageArchive;  // none: no archived images
  std::shared_ptr<history_images::IrohTurnArchive> turnArchive;    // none: no turn diffs
  std::shared_ptr<identity::CredentialStore> approvals;            // the endpoint's approval store
  std::string listenerID;  // the start attempt's id, field "listener"
  support::Instant start;  // of the attempt
  std::shared_ptr<support::Clock> clock;
  // Whether a product feature is admitted (FeatureRuntime::current() in production).
  std::function<bool(domain::ProductFeature)> admitted;
};

using FrameSend = std::function<support::Task<void>(support::Bytes frame)>;
// The engine a handler calls, shared with the tasks it starts.
using SharedPeerEngine = std::shared_ptr<peer_engine::PeerEngine>;
using KivAuthorized = peer_engine::PeerEngine::Authorized;

// The approval check of a request: true while the approval store holds,
// under `device`, exactly the bytes of `approval`; a missing entry or a
// failing read is false. Read anew on every call.
KivAuthorized approvalCheck(std::shared_ptr<identity::CredentialStore> approvals, std::string device,
                            std::string approval);

// Adds a user message's archived images (by its client message id) as file
// parts after its own parts. A failed archive read leaves that message as it
// is (logged "imageArchiveProjectionFailed"); fails only when cancelled.
support::Task<std::vector<domain::ChatMessage>> projectArchivedImages(
    std::vector<domain::ChatMessage> messages, std::shared_ptr<history_images::IrohImageArchive> archive);

namespace kiv_handlers {

support::Task<support::Bytes> homeConversations(SharedPeerEngine engine);
support::Task<void> homeWatch(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                              peer_protocol::HomeWatchRequest request, FrameSend send);
support::Task<void> projectCatalogWatch(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                        peer_protocol::ProjectCatalogWatchRequest request, FrameSend send);
support::Task<support::Bytes> projectCatalog(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                             peer_protocol::ProjectCatalogRequest request);

support::Task<void> timelineWatch(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                  peer_protocol::TimelineWatchRequest request, FrameSend send);
// Pages of at most 50 messages and 2,097,152 bytes of JSON, halving the page
// until it fits; a single message still too large answers capacityExceeded.
support::Task<support::Bytes> timelineHistory(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                              peer_protocol::TimelineHistoryRequest request);
support::Task<peer_protocol::TimelineForkResponse> timelineFork(std::shared_ptr<const KivHandlerContext> context,
                                                                SharedPeerEngine engine,
                                                                peer_protocol::TimelineForkRequest request);

support::Task<void> gitDiff(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                            peer_protocol::GitDiffReadRPC request, std::string device, FrameSend send);
support::Task<std::optional<peer_protocol::TurnDiffSnapshot>> turnDiff(std::shared_ptr<const KivHandlerContext> context,
                                                                       SharedPeerEngine engine,
                                                                       peer_protocol::TurnDiffReadRPC request);
support::Task<peer_protocol::SkillCatalogReply> skills(std::shared_ptr<const KivHandlerContext> context,
                                                       SharedPeerEngine engine,
                                                       peer_protocol::SkillCatalogRequest request);
support::Task<std::vector<support::Bytes>> workspaceFiles(std::shared_ptr<const KivHandlerContext> context,
                                                          SharedPeerEngine engine,
                                                          peer_protocol::WorkspaceFilesReadRPC request,
                                                          std::string device);

support::Task<support::Bytes> sendMessage(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                          peer_protocol::MessageSendRPC request, std::string device,
                                          std::vector<history_images::IrohUploadedImage> images);
support::Task<bool> imageUploadAllowed(SharedPeerEngine engine, std::string agentID);

support::Task<support::Bytes> respondToApproval(std::shared_ptr<const KivHandlerContext> context,
                                                SharedPeerEngine engine, peer_protocol::ApprovalResponseRPC request);
support::Task<support::Bytes> respondToQuestion(std::shared_ptr<const KivHandlerContext> context,
                                                SharedPeerEngine engine, peer_protocol::QuestionResponseRPC request,
                                                std::string device);
support::Task<support::Bytes> recoverQuestion(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                              peer_protocol::QuestionRecoveryRPC request, std::string device);
support::Task<support::Bytes> interrupt(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                        peer_protocol::TurnInterruptRPC request, std::string device);

support::Task<support::Bytes> creationSelector(SharedPeerEngine engine, peer_protocol::CreationSelectorRequest request);
support::Task<support::Bytes> sessionCreation(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                              peer_protocol::SessionCreationRPC request, std::string device);
support::Task<void> creationWatch(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                  peer_protocol::SessionCreationRPC request, std::string device, FrameSend send);

support::Task<support::Bytes> composerOptions(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                              peer_protocol::ComposerOptionsRPC request, std::string device);
support::Task<support::Bytes> createProject(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                            peer_protocol::ProjectCreationRequest request, std::string device,
                                            std::string approval);

support::Task<support::Bytes> pushControl(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                          support::Bytes payload, std::string device, std::string approval);
// Checked like push control: the engine is handed the approval check of the
// phone's grant, which it asks before it answers.
support::Task<support::Bytes> serviceTier(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                          support::Bytes payload, std::string device, std::string approval);

// The attempt report and reply write timings, as log records.
void attemptReport(const KivHandlerContext& context, const HostAttemptDiagnostic& diagnostic);
void reportWrite(const KivHandlerContext& context, const peer_bindings::IrohResponseWrite& write);

}  // namespace kiv_handlers

}  // namespace varn::peer_listener
