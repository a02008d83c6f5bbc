#pragma once
// The phone's side of the peer protocol: the client a phone runs against the
// Mac's request server. The companion does not link it; it is the half of the
// protocol that end-to-end tests drive over real peer links, exactly as a
// phone does (README.md lists the operations and their limits).
//
// `ProjectsClient` is a value: copies share one RPC client (which opens its
// transport lazily and reuses it). Every operation may run from any task,
// concurrently with the others; each says how it fails. Failure codes of
// every error are those of HostAttemptDiagnostic::failureCode.
//
// Time: every deadline and budget here runs on the injected clock (a manual
// clock in tests); time-outs handed to the transport are milliseconds of
// real time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer-bindings/irpc_client.h"
#include "peer-listener/host_attempt_diagnostic.h"
#include "peer-protocol/attachment_messages.h"
#include "peer-protocol/catalog_messages.h"
#include "peer-protocol/fork_diff_messages.h"
#include "peer-protocol/history_image_messages.h"
#include "peer-protocol/link_timeline_messages.h"
#include "peer-protocol/message_send_messages.h"
#include "peer-protocol/session_messages.h"
#include "peer-protocol/skill_messages.h"
#include "peer-protocol/workspace_messages.h"
#include "support/clock.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::history_images {
class IrohHistoryImageHTTP;
class IrohHistoryImageDownloads;
class WorkQueue;
}  // namespace varn::history_images

namespace varn::peer_client {

using peer_bindings::IrohConnection;
using peer_bindings::IrohReceipt;
using peer_bindings::IrohSubscription;
using peer_bindings::IrohSubscriptionTiming;
using peer_listener::AttemptReport;
using peer_listener::HostAttemptDiagnostic;
using support::Bytes;
using support::Task;

// What a client is built from: the host it points at and its peer link.
struct ProjectsConfiguration {
  std::string hostID;
  peer_bindings::IRPCConfiguration transport;
  friend bool operator==(const ProjectsConfiguration&, const ProjectsConfiguration&) = default;
  template <class S = ProjectsConfiguration>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostID", &S::hostID), support::field("transport", &S::transport)};
  }
};
VARN_DECLARE_JSON(ProjectsConfiguration)

// The answer of a projects read: the receipt under its own names.
struct ProjectsResult {
  Bytes bytes;
  std::string initialPath;
  std::string path;
  std::uint64_t connectionMilliseconds = 0;
  std::uint64_t requestMilliseconds = 0;
  std::uint64_t nativeCompletedAtUnixMilliseconds = 0;
  std::int64_t appResumedAtUnixMilliseconds = 0;
  static ProjectsResult of(const IrohReceipt& receipt);
  friend bool operator==(const ProjectsResult&, const ProjectsResult&) = default;
};

// What the phone-side client needs besides its peer link.
struct ProjectsClientServices {
  std::shared_ptr<support::Clock> clock;
  // Object storage of full history images (downloads); none: not offered.
  std::shared_ptr<history_images::IrohHistoryImageHTTP> objectStore;
  // The process's gate of full-image downloads (4 at once).
  std::shared_ptr<history_images::IrohHistoryImageDownloads> downloads;
};

class ProjectsClient;

// The home reads that run on a fresh connection before its link is verified.
class ConnectedHomeReads {
 public:
  ConnectedHomeReads(std::shared_ptr<IrohConnection> connection, std::shared_ptr<support::Clock> clock)
      : connection_(std::move(connection)), clock_(std::move(clock)) {}

  Task<ProjectsResult> projects(std::optional<support::Uuid> attemptID, std::optional<std::uint64_t> minimumRevision) const;
  // Follows the home watch; `consume` gets every frame, `true` for the first.
  // Ends only by throwing (streamClosed at the end of the stream).
  Task<void> followHome(support::Uuid attemptID, std::function<Task<void>(Bytes, bool)> consume) const;
  Task<void> followProjects(support::Uuid attemptID,
                            std::function<void(const peer_protocol::ProjectCatalogWatchFrame&)> consume) const;

  const std::shared_ptr<IrohConnection>& connection() const { return connection_; }

  // One frame of the catalog watch: the peer JSON frame's body read as a
  // catalog frame. Throws the frame's or the JSON decoder's error.
  static peer_protocol::ProjectCatalogWatchFrame projectsFrameOf(support::ByteView frame);

 private:
  Task<void> follow(Bytes request, std::function<Task<void>(Bytes, bool)> consume) const;

  std::shared_ptr<IrohConnection> connection_;
  std::shared_ptr<support::Clock> clock_;
};

struct AuthorizedConnection {
  std::shared_ptr<IrohConnection> connection;
  std::optional<std::string> hostName;
  bool attachmentUpload = false;
  bool turnArchive = false;
};

class ProjectsClient {
 public:
  static constexpr std::uint64_t dialTimeoutMs = 8'000;
  static constexpr std::uint64_t linkCheckTimeoutMs = 5'000;
  static constexpr std::uint64_t statusTimeoutMs = 15'000;
  static constexpr std::uint64_t subscribeTimeoutMs = 8'000;
  static constexpr support::Duration initialFrameTimeout = std::chrono::seconds(15);
  static constexpr support::Duration imageIdleTimeout = std::chrono::seconds(30);

  ProjectsClient(const support::Executor& executor, const ProjectsConfiguration& configuration,
                 ProjectsClientServices services);
  ProjectsClient(std::shared_ptr<peer_bindings::IRPCClient> irpc, std::optional<std::string> pairingClaim,
                 ProjectsClientServices services);

  // Dials, hands the home reads the fresh connection, and checks the link
  // meanwhile; recovers the phone's approval once when allowed and the Mac
  // rejected it. Every step reported; the connection is closed on failure.
  Task<AuthorizedConnection> authorizedConnection(support::Uuid attemptID, bool recoverApproval,
                                                  std::function<Task<void>(ConnectedHomeReads)> homeReadsReady,
                                                  AttemptReport report) const;
  Task<void> close() const;
  Task<void> observeRelay(peer_bindings::RelayObserver observer) const;

  // Watches (the first frame within 15 s, else initialSnapshotTimedOut).
  Task<void> withTimelineWatch(std::string agentID, support::Uuid attemptID, std::optional<bool> observesApprovalMode,
                               std::optional<bool> observesServiceTier,
                               std::function<void(support::Duration, const IrohSubscriptionTiming&)> reportFirstFrame,
                               std::function<Task<void>(Bytes, std::shared_ptr<IrohSubscription>)> consume) const;
  Task<void> withCreationWatch(std::string operationID,
                               std::function<Task<void>(std::shared_ptr<IrohSubscription>)> consume) const;

  // Unary requests.
  Task<Bytes> creationSelector(peer_protocol::CreationSelectorRequest request) const;
  Task<Bytes> serviceTier(peer_protocol::ServiceTierRPC request) const;
  Task<Bytes> composerOptions(peer_protocol::ComposerOptionsRPC request) const;
  Task<Bytes> sessionCreation(peer_protocol::SessionCreationRPC request) const;
  Task<Bytes> respondToApproval(peer_protocol::ApprovalResponseRPC request) const;
  Task<Bytes> respondToQuestion(peer_protocol::QuestionResponseRPC request) const;
  Task<bool> recoverQuestion(peer_protocol::QuestionRecoveryRPC request) const;
  Task<Bytes> interrupt(peer_protocol::TurnInterruptRPC request) const;
  Task<Bytes> projectCreation(peer_protocol::ProjectCreationRequest request) const;
  Task<Bytes> pushControl(peer_protocol::PushControlRPC request, std::uint64_t timeoutMilliseconds) const;
  Task<IrohReceipt> timelineHistory(peer_protocol::TimelineHistoryRequest request) const;
  Task<ProjectsResult> projects(std::string ecosystem, std::optional<support::Uuid> attemptID) const;
  Task<peer_protocol::TimelineForkResponse> timelineFork(peer_protocol::TimelineForkRequest request) const;
  Task<Bytes> gitDiff(peer_protocol::GitDiffReadRPC request) const;
  Task<std::optional<peer_protocol::TurnDiffSnapshot>> turnDiff(peer_protocol::TurnDiffReadRPC request) const;
  Task<peer_protocol::SkillCatalogReply> listSkills(std::optional<std::string> projectID) const;
  Task<Bytes> workspaceFiles(peer_protocol::WorkspaceFilesReadRPC request) const;

  // A reply in frames, joined: at most `maximumBytes`, within `budget` from
  // the opening of the subscription.
  Task<Bytes> readChunks(Bytes request, std::size_t maximumBytes, support::Duration budget) const;
  // Runs `read`, failing it with readIdleTimedOut when it makes no progress
  // (a call of its touch function) for `timeout`.
  // `unblock` (optional) makes a cancelled `read` stop waiting (it closes
  // what the read waits on).
  static Task<Bytes> withImageReadIdleTimeout(support::Clock& clock, support::Duration timeout,
                                              std::function<Task<Bytes>(std::function<Task<void>()> touch)> read,
                                              std::function<void()> unblock = {});

  // A sent image, window by window, resumed after up to two dropped
  // connections, verified against its digest.
  Task<Bytes> downloadImage(peer_protocol::AttachmentDownloadRPC first, std::function<void(std::int64_t)> progress,
                            std::function<void(const peer_protocol::AttachmentDownloadRPC&)> resuming,
                            std::function<void(const peer_protocol::AttachmentDownloadRPC&, const IrohSubscriptionTiming&)>
                                reportFrame) const;

  // History images: a preview inline, or the full image from object storage.
  Task<Bytes> historyThumbnail(peer_protocol::HistoryImageAccessRPC request) const;
  Task<Bytes> downloadImageFromOSS(peer_protocol::AttachmentDownloadRPC request,
                                   std::function<void(std::string_view, std::int64_t)> report) const;

  // A message, as one request or streamed; the Mac's reply bytes.
  Task<Bytes> sendMessage(peer_protocol::MessageSendRPC message) const;
  // An image upload with the Mac's acknowledgements.
  Task<void> uploadImage(peer_protocol::AttachmentUploadRPC request, Bytes data,
                         std::function<void(std::int64_t)> reportProgress) const;

  // What the operations above make of the Mac's reply bytes. Where no other
  // failure is named, a reply that does not decode throws the JSON DecodeError.
  // The answer to a question recovery: one JSON boolean.
  static bool questionRecoveryReplyOf(support::ByteView reply);
  // The fork context answering `request`; invalidProof for a reply that does
  // not answer it, the Mac's failure when the reply carries one.
  static peer_protocol::TimelineForkResponse timelineForkReplyOf(support::ByteView reply,
                                                                 const peer_protocol::TimelineForkRequest& request);
  // The link check's answer; invalidProof when the Mac does not accept the phone.
  static peer_protocol::LinkCheckResponse linkCheckReplyOf(support::ByteView reply);
  // The object-storage ticket of a full image's access reply, for an image of
  // `version`: HistoryImageTransferFailure only, invalidResponse for a reply
  // that does not decode or holds no usable ticket, the reply's own failure
  // when it carries one.
  static peer_protocol::HistoryImageObjectTicket objectTicketOf(support::ByteView reply, std::string_view version);
  // One acknowledgement of an image upload; invalidFrame over 256 bytes.
  static peer_protocol::AttachmentUploadAcknowledgement uploadAcknowledgementOf(support::ByteView frame);

  const std::shared_ptr<peer_bindings::IRPCClient>& irpc() const { return irpc_; }
  const std::optional<std::string>& pairingClaim() const { return pairingClaim_; }
  const ProjectsClientServices& services() const { return services_; }

 private:
  Task<Bytes> call(Bytes body, std::uint64_t timeoutMilliseconds) const;
  Task<Bytes> historyImageAccess(peer_protocol::HistoryImageAccessRPC request, std::uint64_t timeoutMilliseconds) const;
  Task<Bytes> readImageObject(const peer_protocol::AttachmentDownloadRPC& request,
                              std::function<void(std::string_view, std::int64_t)> report) const;

  std::shared_ptr<peer_bindings::IRPCClient> irpc_;
  std::optional<std::string> pairingClaim_;
  ProjectsClientServices services_;
};

// A request other than the project catalog reached a projects server.
VARN_ENUM(ProjectsServerError, unsupportedRequest)

// The smallest answering end: serves "projects.list" from a callback.
class ProjectsServer {
 public:
  static Task<ProjectsServer> start(const ProjectsConfiguration& configuration,
                                    std::function<Task<Bytes>(std::string ecosystem)> catalog);
  Task<std::vector<std::string>> addresses() const;
  Task<void> close() const;

  peer_bindings::IRPCServer irpc;
};

}  // namespace varn::peer_client
