/*
 * Lets a test script what the engine answers and then inspect what it was asked. The test fills
 * public fields, runs the listener against the engine, and afterwards looks at calls(), the
 * authorization lists and the last sent message. The mutexes cover only the call list and the log
 * records. The other fields are plain members, so a test sets them before the operation that reads
 * them, or on the thread that runs it.
 */
#pragma once
// A test implementation of the engine's peer interface (peer_engine::PeerEngine)
// with canned answers the test sets and every call recorded, and a log sink
// that keeps the records it is given. For the listener's tests, which do not
// build the connector's own implementation.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "observability/log_store.h"
#include "peer-engine/peer_engine.h"

namespace varn::peer_listener::testing {

// Keeps every record; any thread.
class RecordingLogSink final : public observability::LogSink {
 public:
  void write(const observability::LogRecord& record) override;
  // Nothing is buffered, so the flush is complete at once and done runs on the calling thread
  // before this returns.
  void flush(observability::FlushCompletion done) override { done(); }
  std::vector<observability::LogRecord> records() const;
  // The messages of `category` in order ("" for every category).
  std::vector<std::string> messages(const std::string& category = "") const;
  // The first record with this message; throws without one.
  observability::LogRecord first(const std::string& message) const;
  // A field's public text, or "" when absent.
  static std::string field(const observability::LogRecord& record, const std::string& key);

 private:
  // mutable because the const readers lock it too.
  mutable std::mutex mutex_;
  std::vector<observability::LogRecord> records_;  // guarded by mutex_
};

// Operations read their fields once they are past onCall, so a hook may still change the answer.
// The coroutines use this after they resume, so the engine has to outlive every operation that is
// still waiting.
class FakePeerEngine final : public peer_engine::PeerEngine {
 public:
  // The calls, as "operation" or "operation:argument".
  std::vector<std::string> calls() const;
  // Public, so a test can put its own marks into the same list and check their order against the
  // engine's calls. It does not run onCall.
  void record(std::string call);
  // Every asynchronous operation, once recorded, awaits this hook with its
  // call: it may wait (the operation waits with it) or throw (the operation
  // fails with its error).
  std::function<support::Task<void>(std::string call)> onCall;

  // Canned answers.
  std::optional<std::string> pushHostID;
  // A template: the action is overwritten with the request's, and the outcome becomes unavailable
  // when the check says no.
  pairing::PushControlWire::Reply pushReply;
  std::vector<bool> pushAuthorizations;   // what the check said at each call
  std::vector<bool> tierAuthorizations;   // same, for the service tier
  // Returned as set unless the check says no, which replaces the outcome alone.
  domain::PaseoServiceTierWire::Response tierResponse;
  domain::ConversationDirectoryGroup home;
  // Applied in order by followIrohHomeConversations. The single read answers with home instead,
  // and neither field fills the other.
  std::vector<domain::ConversationDirectoryGroup> homeGroups;
  // Read when a stream is requested; the stream then ends, so versions added later reach only a
  // new stream.
  std::vector<std::uint64_t> projectVersions;
  // Independent of catalog, so a test that needs the two to agree sets both.
  std::optional<ProjectCatalog> projectSnapshot;
  ProjectCatalog catalog;
  // Changes only what supportsIrohProjectCreation answers; createIrohProject works either way.
  bool projectCreation = false;
  // Returned with every opened timeline, next to its stream of updates.
  domain::ConversationHead head;
  std::vector<domain::ConversationUpdate> updates;
  bool keepTimelineOpen = false;  // the update stream stays open after `updates`
  std::function<support::Task<void>()> recovery;  // what recoverIrohTimeline does
  // When empty, every history read gets a default page.
  std::function<domain::HistoryPage(const domain::HistoryRequest&)> history;
  std::function<domain::PaseoForkContext()> fork;
  std::vector<support::Bytes> gitChunks;
  // When empty, readIrohDodivThread answers false.
  std::optional<domain::PaseoDodivThread> dodivThread;
  std::vector<domain::HostSkillEntry> skillEntries;
  std::vector<support::Bytes> workspaceChunks;
  // Shared by the creation options and the draft approval modes. A test that needs different
  // answers changes it between the calls, for instance in onCall by looking at the call's name.
  std::vector<domain::ThreadOption> options;
  domain::ThreadGitOptions git;
  // Must not change while watchIrohCreation is sending, since its loop holds iterators into it.
  std::vector<domain::ThreadCreationStatus> statuses;
  bool confirmed = true;
  // One reply for the session model, reasoning effort, approval mode and plan mode, for reads and
  // writes alike.
  support::Bytes composerReply = support::toBytes(R"({"ok":true})");
  domain::PaseoPlanExit::Outcome planOutcome = domain::PaseoPlanExit::Outcome::confirmed;
  std::function<std::string(const Authorized&)> project;  // validate and create
  bool uploadsAllowed = true;
  // One receipt for messages, approvals, question answers and interrupts, so setting it changes
  // all four.
  domain::ReceiptState receipt = domain::ReceiptState::accepted;
  bool fenced = true;
  // The last message handed to sendIrohMessage.
  std::vector<domain::PreparedImagePayload> sentAttachments;
  // Overwritten by each send that gets past onCall. calls() lists all the sends, while these
  // fields hold only the latest contents.
  support::Bytes sentPayload;
  std::string sentText;

  void setIrohPushHostID(std::string hostID) override;
  support::Task<void> revokeIrohPush(std::string device) override;
  support::Task<pairing::PushControlWire::Reply> executeIrohPushControl(pairing::PushControlWire::Request request,
                                                                        std::string peer,
                                                                        Authorized authorized) override;
  support::Task<domain::PaseoServiceTierWire::Response> irohServiceTier(
      domain::PaseoServiceTierWire::Request request, Authorized authorized) override;
  support::Task<domain::ConversationDirectoryGroup> readIrohHomeConversations() override;
  support::Task<void> followIrohHomeConversations(HomeApply apply) override;
  support::AsyncStream<std::uint64_t> observeIrohProjectVersions() override;
  // Neither this nor supportsIrohProjectCreation is recorded, so calls() cannot show whether they
  // were asked.
  std::optional<ProjectCatalog> currentIrohProjectSnapshot() override;
  support::Task<ProjectCatalog> readIrohProjectCatalog(std::string ecosystem,
                                                       std::optional<std::uint64_t> minimumRevision) override;
  bool supportsIrohProjectCreation() override { return projectCreation; }
  support::Task<Timeline> openIrohTimeline(std::string agentID, bool observesApprovalMode,
                                              bool observesServiceTier) override;
  support::Task<void> recoverIrohTimeline(std::string agentID, ReplacedThreads replacedThreads) override;
  support::Task<domain::HistoryPage> readIrohHistory(domain::HistoryRequest request,
                                                     std::optional<std::string> parentAgentID) override;
  support::Task<domain::PaseoForkContext> readIrohForkContext(std::string agentID, domain::TranscriptCoordinate boundary) override;
  support::Task<std::vector<support::Bytes>> readIrohGitDiff(std::string agentID, std::optional<std::string> path,
                                                             support::Uuid attemptID, std::string device) override;
  support::Task<bool> readIrohDodivThread(std::string agentID, DodivThreadRead read) override;
  support::Task<std::vector<domain::HostSkillEntry>> readIrohSkills(std::optional<std::string> projectID) override;
  support::Task<std::vector<support::Bytes>> readIrohWorkspaceFiles(std::string agentID, std::optional<std::string> path,
                                                                    support::Uuid attemptID, bool expandedCatalog,
                                                                    std::string device) override;
  support::Task<std::vector<domain::ThreadOption>> readIrohCreationOptions(std::string directory,
                                                                           std::optional<std::string> provider) override;
  support::Task<std::vector<domain::ThreadOption>> readIrohDraftApprovalModes(std::string directory,
                                                                              std::string provider) override;
  support::Task<domain::ThreadGitOptions> readIrohCreationGit(std::string directory) override;
  support::Task<domain::ThreadCreationStatus> createIrohSession(std::string operationID, domain::ThreadSelection selection,
                                                                std::string device) override;
  support::Task<domain::ThreadCreationStatus> irohCreationStatus(std::string operationID, std::string device) override;
  support::Task<void> watchIrohCreation(std::string operationID, std::string device, StatusSend send) override;
  support::Task<bool> confirmIrohCreation(std::string operationID, std::string agentID, domain::ThreadSelection selection,
                                          std::string device) override;
  support::Task<support::Bytes> irohSessionModel(domain::PaseoSessionModelWire::Request request, bool isWrite,
                                                 std::string device) override;
  support::Task<support::Bytes> irohReasoningEffort(domain::PaseoThinkingWire::Request request, bool isWrite,
                                                    std::string device) override;
  support::Task<support::Bytes> irohApprovalMode(support::Bytes payload, bool isWrite, std::string device) override;
  support::Task<support::Bytes> irohPlanMode(support::Bytes payload, bool isWrite, std::string device) override;
  support::Task<domain::PaseoPlanExit::Outcome> exitIrohPlan(domain::PaseoPlanExit::Request request,
                                                             std::string device) override;
  support::Task<std::string> validateIrohProject(std::string name, Authorized authorized) override;
  support::Task<std::string> createIrohProject(std::string name, std::optional<std::string> expectedDirectory,
                                               Authorized authorized) override;
  support::Task<bool> permitsIrohImageUpload(std::string agentID) override;
  support::Task<domain::ReceiptState> sendIrohMessage(std::string agentID, std::string messageID, std::string text,
                                                      std::vector<domain::PreparedImagePayload> attachments,
                                                      support::Bytes payload, std::string device) override;
  support::Task<domain::ReceiptState> respondToIrohApproval(domain::AttentionSourceReference source,
                                                            std::string actionID) override;
  support::Task<domain::ReceiptState> respondToIrohQuestion(domain::AttentionSourceReference source,
                                                            support::Uuid operationID,
                                                            std::map<std::string, std::vector<std::string>> selections,
                                                            std::string device) override;
  support::Task<bool> recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                          std::string device) override;
  support::Task<domain::ReceiptState> interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                                        support::Uuid operationID, std::string device) override;

  // The open timeline's producing end (to finish it or add updates later).
  std::optional<support::StreamContinuation<domain::ConversationUpdate>> timeline;

 private:
  // Every asynchronous operation awaits this before it touches its answer. A new one has to do the
  // same, or it would be missing from calls() and onCall could not hold or fail it.
  support::Task<void> enter(std::string call);

  // Guards calls_ alone and is not held while onCall runs, so a hook may itself use calls() or
  // record().
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

}  // namespace varn::peer_listener::testing
