#pragma once
// The host connection to the Happy service itself: a Happy account is a
// host, each session of it a thread (agent id = session id). It serves
// `HostConnection`, `SyncFeed`, `CommandSink`, `SessionModelSource`,
// `ImageInputSource`, `ArtifactSource` and `TimelineSource` over the service's
// REST client (`HappyClient`) and its user-scoped update socket
// (`HappySocket`), or read-only over captured traffic (`HappyDecodedReplayClient`).
//
//   auto bridge = HappyBridge::make(executor, descriptor, client, std::nullopt, resolver);
//   co_await bridge->connect();                 // login when needed, then the update socket
//   auto events = bridge->events();             // live sync events
//   TolmSnapshot snapshot = co_await bridge->bootstrap();
//
// Everything the service holds is sealed: session messages, metadata and
// agent state open with the session's `SessionEncryption`; machine RPC with
// the machine's. Each session has a ledger (`HappySyncState`) whose
// translator makes its transcript; ids are byte-exact across live, history
// and replay ("hmsg-", "h-turn:", "h-live:<len>:<sid>:<mid>",
// "h-permission:<len>:<sid>:<version>", "tc-").
//
// The update socket's events wait in a frame queue that keeps the newest
// `kSocketFrameCapacity`; frames it drops are counted and the bridge asks
// for a resync (`resyncRequired`) before it handles the next frame, so no gap
// goes unnoticed. Each `connect` after a `disconnect` makes a new queue.
//
// `bootstrap()` and `resync()` rebuild the whole snapshot from the service
// (calls made together share one rebuild); live events that arrive meanwhile
// are held back and applied to it. A session whose history cannot be read is
// rebuilt without it (not in `coverage.messages`) and retried by the next
// rebuild (`sessionsAwaitingHistory`).
//
// Errors: `HappyBridgeError` (as `support::Error`): unsupportedPayload,
// unsupportedCommand, malformed (each with its text), notConnected,
// replayReadOnly (every write in replay mode), staleTarget. Attachments fail
// with `AttachmentPreparationError`; the client's and socket's errors pass
// unchanged.
//
// Thread-safety: every member may be called from any thread and task. One
// mutex guards all mutable state; it is held for short synchronous sections
// only, never across an await, a hook, a callback or a stream yield. The
// machine RPC handed to thread creation and git executors holds the bridge
// weakly and fails with `notConnected` once it is gone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/bridge/happy_machine_rpc.h"
#include "bridges/happy/bridge/happy_thread_creation.h"
#include "bridges/happy/client/happy_client.h"
#include "bridges/happy/client/happy_socket.h"
#include "bridges/happy/types/happy_types.h"
#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"
#include "domain/sync_event.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/json_fwd.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::net {
class HTTPSession;
}
namespace varn::git {
class GitCommandExecutor;
}

namespace varn::happy {

class HappyDecodedReplayClient;
class HappySyncState;

VARN_ENUM(HappyBridgeError, unsupportedPayload, unsupportedCommand, malformed, notConnected, replayReadOnly,
          staleTarget)

struct HappyBridgeOptions {
  HappySocketOptions socket{};              // the update socket's trust and clock
  std::shared_ptr<support::Clock> clock{};  // receipts, summaries, capture times; none: the system clock
  std::string home{};                       // the user's home for the active-session check; none: $HOME
};

class HappyBridge final : public domain::HostConnection,
                          public domain::SyncFeed,
                          public domain::CommandSink,
                          public domain::SessionModelSource,
                          public domain::ImageInputSource,
                          public domain::ArtifactSource,
                          public domain::TimelineSource,
                          public std::enable_shared_from_this<HappyBridge> {
 public:
  static constexpr std::size_t kSocketFrameCapacity = 256;
  static constexpr std::size_t kEncryptionCacheLimit = 128;
  static constexpr std::int64_t kImageLimit = 5 * 1024 * 1024;
  static constexpr std::int64_t kVideoLimit = 100 * 1024 * 1024;
  static constexpr std::int64_t kDocumentLimit = 50 * 1024 * 1024;

  using DirectoryResolver = std::function<std::optional<std::string>(const std::string& sessionID)>;
  using CaptureStageHook =
      std::function<void(HappyCaptureStage, const std::optional<HappyDecodedTrace>&, const std::optional<domain::SyncEvent>&)>;
  using TransportFrameHook = std::function<std::optional<HappyWireReference>(const HappyTransportFrame&)>;
  using WireHook = std::function<void(const HappyWireReference&)>;
  using PlainHook = std::function<void()>;
  using DirectoriesHook = std::function<void(const std::set<std::string>&)>;

  using Options = HappyBridgeOptions;

  // --- making a bridge ---
  // From a ready client (`server` is not stored: the client's is used).
  static std::shared_ptr<HappyBridge> make(const support::Executor& executor, domain::HostDescriptor descriptor,
                                           std::shared_ptr<HappyClient> client, std::optional<std::string> updatesServer,
                                           DirectoryResolver directoryResolver, Options options = {});
  // The account secret from the descriptor's `happySecret` payload (empty
  // bytes for another payload or one that does not decode).
  static std::shared_ptr<HappyBridge> makeWithToken(const support::Executor& executor, domain::HostDescriptor descriptor,
                                                    std::string server, std::optional<std::string> token,
                                                    std::optional<std::string> updatesServer,
                                                    std::shared_ptr<net::HTTPSession> session,
                                                    DirectoryResolver directoryResolver, Options options = {});
  static std::shared_ptr<HappyBridge> makeWithSecret(const support::Executor& executor,
                                                     domain::HostDescriptor descriptor, std::string server,
                                                     support::Bytes secret, std::optional<std::string> token,
                                                     std::optional<std::string> updatesServer,
                                                     std::shared_ptr<net::HTTPSession> session,
                                                     DirectoryResolver directoryResolver, Options options = {});
  // A new descriptor: a fresh UUID text, the name "happy", the secret as its
  // payload, encryption required.
  static std::shared_ptr<HappyBridge> makeFromSecret(const support::Executor& executor, std::string server,
                                                     std::string secretBase64, std::optional<std::string> token,
                                                     std::shared_ptr<net::HTTPSession> session,
                                                     DirectoryResolver directoryResolver, Options options = {});
  // Replay mode, read-only for its whole life.
  static std::shared_ptr<HappyBridge> makeReplay(const support::Executor& executor, domain::HostDescriptor descriptor,
                                                 std::shared_ptr<HappyDecodedReplayClient> replayClient,
                                                 std::shared_ptr<net::HTTPSession> session,
                                                 DirectoryResolver directoryResolver, Options options = {});

  HappyBridge(const support::Executor& executor, domain::HostDescriptor descriptor,
              std::shared_ptr<HappyClient> client, std::optional<std::string> updatesServer,
              std::shared_ptr<HappyDecodedReplayClient> replayClient, Options options);
  ~HappyBridge() override;

  // --- HostConnection ---
  const domain::HostDescriptor& descriptor() const override { return hostDescriptor_; }
  domain::HostCapabilities capabilities() const override;
  domain::ConnectionState state() const override;
  StateHandler onStateChange() const override;
  // Stores the observer and calls it at once with the current state.
  void setOnStateChange(StateHandler handler) override;
  support::Task<void> connect() override;
  support::Task<void> disconnect() override;
  domain::SyncFeed* syncFeed() override { return this; }
  domain::CommandSink* commandSink() override { return this; }
  domain::TimelineSource* timelineSource() override { return this; }
  domain::ImageInputSource* imageInputSource() override { return this; }
  domain::ArtifactSource* artifactSource() override { return this; }
  domain::SessionModelSource* sessionModelSource() override { return this; }

  // --- SyncFeed ---
  support::Task<domain::TolmSnapshot> bootstrap() override;
  support::AsyncStream<domain::SyncEvent> events() override;
  // Every resync is a full rebuild; the cursor is not used.
  support::Task<domain::TolmSnapshot> resync(std::optional<domain::SyncCursor> after) override;

  // --- CommandSink ---
  support::Task<domain::CommandReceipt> send(domain::DomainCommand command) override;
  support::Task<domain::CommandReceipt> sendInterrupt(std::string agentID, std::string expectedTurnID) override;

  // --- SessionModelSource ---
  support::Task<domain::ModelChangeResult> setModel(domain::ConversationKey key, std::string modelID,
                                                    std::string operationID) override;
  support::Task<domain::ModelChangeResult> lookupModelChange(domain::ConversationKey key,
                                                             std::string operationID) override;
  bool confirmsViaTurnReport() const override { return true; }

  // --- ImageInputSource, ArtifactSource, TimelineSource ---
  support::Task<domain::PreparedImagePayload> prepare(domain::InputAttachment attachment, domain::ConversationKey key,
                                                      support::Bytes data) override;
  support::Task<domain::ArtifactBlob> fetch(std::string hostID, std::string ref) override;
  support::Task<domain::HistoryPage> history(domain::HistoryRequest request) override;

  // --- the account ---
  HappyCredentials credentials() const;
  support::Task<std::vector<HappyMachine>> machines();
  // The distinct session directories, ascending.
  std::vector<std::string> projectDirectories() const;
  std::shared_ptr<git::GitCommandExecutor> gitExecutor(const std::string& machineID) const;
  HappyThreadCreation& threadCreation() const { return *threadCreation_; }
  const HappyMachineRPC& machineRPC() const { return machineRPC_; }
  const std::shared_ptr<HappyClient>& client() const { return client_; }
  bool isReplay() const { return replayClient_ != nullptr; }

  // --- replay and capture ---
  support::Task<void> waitForReplayReady();
  // One captured socket text frame, handled like a live one.
  support::Task<void> consumeCapturedSocketFrame(support::Bytes frame);
  support::Task<void> ingestReplay(HappyReplayEnvelope envelope);

  void setOnCaptureStage(CaptureStageHook hook);
  void setOnTransportFrame(TransportFrameHook hook);
  void setCaptureLineageSessionID(std::optional<std::string> sessionID);
  void setOnZeroDecodedSocketFrame(WireHook hook);
  void setOnExpectedDecode(PlainHook hook);
  void setOnProjectDirectoriesChanged(DirectoriesHook hook);

  // --- machine RPC over the update socket ---
  support::Task<support::Bytes> machineRPCTransport(std::string machineID, std::string method,
                                                    support::Bytes encodedRequest);

  // --- the RPC answers (pure) ---
  // The socket's answer to a machine or session RPC, {"ok":true,"result":<base64
  // of the reply sealed with `encryption`>}, opened: the reply's bytes. An
  // answer that is not ok or whose result is not base64 text throws
  // `HappySocketErrorCode::rpcFailed` with `refusal` as its detail; a result
  // that does not open throws the primitive's error.
  static support::Bytes openRPCAnswer(const support::Json& answer, const SessionEncryption& encryption,
                                      const std::string& refusal);
  // A session RPC's opened reply: nothing, or a JSON text. Throws
  // `HappySocketErrorCode::rpcFailed` for an object with an "error" member and
  // the parser's `DecodeError` for bytes that are not JSON.
  static void readSessionRPCReply(support::ByteView reply);

  // --- observation, for tests and diagnostics ---
  std::uint64_t droppedSocketFrames() const;
  std::set<std::string> sessionsAwaitingHistory() const;
  std::size_t encryptionCacheSize() const;
  std::shared_ptr<HappySyncState> syncStateOf(const std::string& sessionID) const;

  // --- the session and permission facts (pure) ---
  static std::string sessionTitle(const support::Json& metadata, const std::string& fallback);
  static std::optional<std::string> sessionDirectory(const support::Json& metadata);
  static std::optional<domain::ProjectAssociation> projectAssociation(const support::Json& metadata,
                                                                      const std::string& hostID);
  static std::vector<domain::PermissionRequest> permissions(const support::Json& agentState,
                                                            const std::string& sessionID);
  static std::pair<std::vector<domain::AttentionFact>, std::vector<domain::AttentionIssue>> permissionFacts(
      const support::Json& agentState, const domain::ConversationKey& key, std::optional<std::int64_t> version,
      domain::AttentionFactOrigin origin);
  static std::vector<domain::SyncEvent> controlFacts(const std::vector<domain::SyncEvent>& events);

  // The ids this bridge makes.
  static std::string liveRecordID(const std::string& sessionID, const std::string& messageID);
  static std::string permissionRecordID(const std::string& sessionID, std::int64_t version);
  // The session of an attachment's reference as a transcript's file part
  // carries it, "sessions/<session>/attachments/<name>": the text before the
  // first "/attachments/", not empty and without "..", with a name after it;
  // none for any other reference.
  static std::optional<std::string> attachmentSessionID(std::string_view ref);
  // The session message record as JSON ("id", "seq", "createdAt", "content"
  // with "c"), opened: the envelope, or none for a record that is not one.
  static std::optional<HappyEnvelope> decodeMessage(const support::Json& message, const SessionEncryption& encryption);

  struct State;
  struct SocketFrame;

 private:
  friend struct HappyBridgeAccess;
  std::unique_ptr<State> state_;
  const support::Executor executor_;
  const domain::HostDescriptor hostDescriptor_;
  const std::shared_ptr<HappyClient> client_;
  const std::optional<std::string> updatesServer_;
  const std::shared_ptr<HappyDecodedReplayClient> replayClient_;
  const Options options_;
  std::shared_ptr<support::Clock> clock_;
  HappyMachineRPC machineRPC_;
  std::shared_ptr<HappyThreadCreation> threadCreation_;
};

}  // namespace varn::happy
