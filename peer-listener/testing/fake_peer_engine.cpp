/*
 * Answers engine operations from values the test has set, after noting the call. An asynchronous
 * operation builds a string from its name and some of its arguments and passes it to enter(),
 * which records it and runs the test's hook; only then does the operation read its answer. That
 * order lets a hook change the answer of the very call it is holding, and a hook that throws ends
 * the operation there. The log sink searches copies of its records, so its lookups hold the lock
 * only while copying.
 */
#include "peer-listener/testing/fake_peer_engine.h"

#include <stdexcept>

#include "support/async_stream.h"

namespace varn::peer_listener::testing {

using support::Bytes;
using support::Task;

void RecordingLogSink::write(const observability::LogRecord& record) {
  const std::lock_guard lock(mutex_);
  records_.push_back(record);
}

// Returns a copy taken under the lock, so a test can go through it while other threads keep
// writing.
std::vector<observability::LogRecord> RecordingLogSink::records() const {
  const std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> RecordingLogSink::messages(const std::string& category) const {
  std::vector<std::string> out;
  // records() takes the lock itself and mutex_ is not recursive, so this loop must not run with
  // the lock held.
  for (const auto& record : records()) {
    if (category.empty() || record.category == category) out.push_back(record.message);
  }
  return out;
}

observability::LogRecord RecordingLogSink::first(const std::string& message) const {
  for (const auto& record : records()) {
    if (record.message == message) return record;
  }
  throw std::runtime_error("no record " + message);
}

std::string RecordingLogSink::field(const observability::LogRecord& record, const std::string& key) {
  const auto found = record.fields.find(key);
  if (found == record.fields.end()) return "";
  // get_if gives null when the field holds another kind of value than PublicValue. Such a field
  // reads as "<private>", which a test can tell apart from the "" of an absent one.
  const auto* value = std::get_if<observability::PublicValue>(&found->second);
  return value ? value->text : "<private>";
}

std::vector<std::string> FakePeerEngine::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

// The lock ends with this function, before enter() awaits the hook. It must not span a suspension,
// as the coroutine may resume on another thread.
void FakePeerEngine::record(std::string call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

Task<void> FakePeerEngine::enter(std::string call) {
  // Recorded before the hook runs, so a call that waits or fails there still shows in calls().
  record(call);
  // With no hook the operation goes straight on. A capturing coroutine lambda keeps its captures
  // inside onCall, so onCall must not be replaced while a call is suspended in it.
  if (onCall) co_await onCall(std::move(call));
}

void FakePeerEngine::setIrohPushHostID(std::string hostID) {
  // Recorded directly, since this is not a coroutine and cannot await onCall. The id goes to
  // pushHostID, not into the call string.
  record("setIrohPushHostID");
  pushHostID = std::move(hostID);
}

Task<void> FakePeerEngine::revokeIrohPush(std::string device) {
  std::string call = "revokeIrohPush:" + device;
  co_await enter(std::move(call));
  co_return;
}

Task<pairing::PushControlWire::Reply> FakePeerEngine::executeIrohPushControl(pairing::PushControlWire::Request request,
                                                                             std::string peer, Authorized authorized) {
  std::string call = "executeIrohPushControl:" + peer;
  co_await enter(std::move(call));
  // The check runs after the hook, so a test can withdraw the authorization while the call is
  // held. Its result is kept whether true or false.
  pushAuthorizations.push_back(authorized());
  // A copy, so pushReply stays as the test set it. If the check says false, the caller gets the
  // request's action, the outcome unavailable and the rest of pushReply.
  auto reply = pushReply;
  reply.action = request.action;
  if (!pushAuthorizations.back()) reply.outcome = pairing::PushControlWire::Outcome::unavailable;
  co_return reply;
}

Task<domain::PaseoServiceTierWire::Response> FakePeerEngine::irohServiceTier(domain::PaseoServiceTierWire::Request,
                                                                            Authorized authorized) {
  std::string call = "irohServiceTier";
  co_await enter(std::move(call));
  tierAuthorizations.push_back(authorized());
  auto response = tierResponse;
  if (!tierAuthorizations.back()) response.outcome = domain::PaseoServiceTierWire::Outcome::unavailable;
  co_return response;
}

Task<domain::ConversationDirectoryGroup> FakePeerEngine::readIrohHomeConversations() {
  std::string call = "readIrohHomeConversations";
  co_await enter(std::move(call));
  co_return home;
}

Task<void> FakePeerEngine::followIrohHomeConversations(HomeApply apply) {
  std::string call = "followIrohHomeConversations";
  co_await enter(std::move(call));
  // Each group is applied to the end before the next, and an apply that throws stops the rest. The
  // loop walks the member itself, so homeGroups must not change while an apply is suspended.
  for (const auto& group : homeGroups) co_await apply(group);
}

support::AsyncStream<std::uint64_t> FakePeerEngine::observeIrohProjectVersions() {
  record("observeIrohProjectVersions");
  // All versions are yielded before the caller has the stream to read from, so the buffer must
  // hold every one of them.
  auto [stream, continuation] = support::makeAsyncStream<std::uint64_t>(support::StreamBuffering::unbounded());
  for (const auto version : projectVersions) continuation.yield(version);
  continuation.finish();
  // stream is a structured binding, which a return does not move implicitly; without std::move
  // this would ask for a copy.
  return std::move(stream);
}

std::optional<FakePeerEngine::ProjectCatalog> FakePeerEngine::currentIrohProjectSnapshot() { return projectSnapshot; }

Task<FakePeerEngine::ProjectCatalog> FakePeerEngine::readIrohProjectCatalog(std::string ecosystem,
                                                             std::optional<std::uint64_t> minimumRevision) {
  // A minimum of 7 for "npm" gives "readIrohProjectCatalog:npm:7", and no minimum gives
  // "readIrohProjectCatalog:npm:-". The minimum is only recorded; the same catalog is returned
  // either way.
  std::string call = "readIrohProjectCatalog:" + ecosystem + ":" +
                     (minimumRevision ? std::to_string(*minimumRevision) : "-");
  co_await enter(std::move(call));
  co_return catalog;
}

Task<FakePeerEngine::Timeline> FakePeerEngine::openIrohTimeline(std::string agentID, bool observesApprovalMode,
                                                   bool observesServiceTier) {
  // The two flags form one suffix, approval mode first: agent "a1" with approval mode but no
  // service tier gives "openIrohTimeline:a1:10".
  std::string call = "openIrohTimeline:" + agentID + ":" + (observesApprovalMode ? "1" : "0") +
                     (observesServiceTier ? "1" : "0");
  co_await enter(std::move(call));
  auto [stream, continuation] = support::makeAsyncStream<domain::ConversationUpdate>(support::StreamBuffering::unbounded());
  for (const auto& update : updates) continuation.yield(update);
  if (keepTimelineOpen) {
    // Keeps the producing end so the test can go on yielding or finish the stream. The next open
    // with the flag set replaces it, so only the newest open timeline can be driven from here.
    timeline = continuation;
  } else {
    continuation.finish();
  }
  co_return Timeline{head, std::move(stream)};
}

Task<void> FakePeerEngine::recoverIrohTimeline(std::string agentID, ReplacedThreads) {
  std::string call = "recoverIrohTimeline:" + agentID;
  co_await enter(std::move(call));
  // Runs after onCall, so one hook can hold the call while the other does the work of the
  // recovery. The replaced threads passed in are not used.
  if (recovery) co_await recovery();
}

Task<domain::HistoryPage> FakePeerEngine::readIrohHistory(domain::HistoryRequest request,
                                                          std::optional<std::string> parentAgentID) {
  // A limit of 50 gives "readIrohHistory:50", and with parent "p1" it gives
  // "readIrohHistory:50:p1". The history function receives the whole request, so other fields can
  // be checked there.
  std::string call = "readIrohHistory:" + std::to_string(request.limit) + (parentAgentID ? ":" + *parentAgentID : "");
  co_await enter(std::move(call));
  co_return history ? history(request) : domain::HistoryPage{};
}

Task<domain::PaseoForkContext> FakePeerEngine::readIrohForkContext(std::string agentID,
                                                                  domain::TranscriptCoordinate boundary) {
  std::string call = "readIrohForkContext:" + agentID + ":" + boundary.scope + ":" + std::to_string(boundary.value);
  co_await enter(std::move(call));
  co_return fork ? fork() : domain::PaseoForkContext{"context", 1};
}

Task<std::vector<Bytes>> FakePeerEngine::readIrohGitDiff(std::string agentID, std::optional<std::string> path,
                                                         support::Uuid, std::string device) {
  // An absent path is written as "-", so it differs from an empty one. The attempt id is left out
  // of the string.
  std::string call = "readIrohGitDiff:" + agentID + ":" + path.value_or("-") + ":" + device;
  co_await enter(std::move(call));
  co_return gitChunks;
}

Task<bool> FakePeerEngine::readIrohDodivThread(std::string agentID, DodivThreadRead read) {
  std::string call = "readIrohDodivThread:" + agentID;
  co_await enter(std::move(call));
  // Without a thread the answer is false and read is not called. With one, true comes only after
  // read has finished, and an error from read takes its place.
  if (!dodivThread) co_return false;
  co_await read(*dodivThread);
  co_return true;
}

Task<std::vector<domain::HostSkillEntry>> FakePeerEngine::readIrohSkills(std::optional<std::string> projectID) {
  std::string call = "readIrohSkills:" + projectID.value_or("-");
  co_await enter(std::move(call));
  co_return skillEntries;
}

Task<std::vector<Bytes>> FakePeerEngine::readIrohWorkspaceFiles(std::string agentID, std::optional<std::string> path,
                                                                support::Uuid, bool expandedCatalog, std::string device) {
  std::string call = "readIrohWorkspaceFiles:" + agentID + ":" + path.value_or("-") + ":" +
                     (expandedCatalog ? "expanded" : "plain") + ":" + device;
  co_await enter(std::move(call));
  co_return workspaceChunks;
}

Task<std::vector<domain::ThreadOption>> FakePeerEngine::readIrohCreationOptions(std::string directory,
                                                                                std::optional<std::string> provider) {
  std::string call = "readIrohCreationOptions:" + directory + ":" + provider.value_or("-");
  co_await enter(std::move(call));
  co_return options;
}

Task<std::vector<domain::ThreadOption>> FakePeerEngine::readIrohDraftApprovalModes(std::string directory,
                                                                                   std::string provider) {
  std::string call = "readIrohDraftApprovalModes:" + directory + ":" + provider;
  co_await enter(std::move(call));
  co_return options;
}

Task<domain::ThreadGitOptions> FakePeerEngine::readIrohCreationGit(std::string directory) {
  std::string call = "readIrohCreationGit:" + directory;
  co_await enter(std::move(call));
  co_return git;
}

Task<domain::ThreadCreationStatus> FakePeerEngine::createIrohSession(std::string operationID, domain::ThreadSelection,
                                                                     std::string device) {
  std::string call = "createIrohSession:" + operationID + ":" + device;
  co_await enter(std::move(call));
  // With statuses {A, B}, creating answers A, irohCreationStatus answers B, and watching sends A
  // and then B. With none, the first two give a default status and watching sends nothing.
  co_return statuses.empty() ? domain::ThreadCreationStatus{} : statuses.front();
}

Task<domain::ThreadCreationStatus> FakePeerEngine::irohCreationStatus(std::string operationID, std::string device) {
  std::string call = "irohCreationStatus:" + operationID + ":" + device;
  co_await enter(std::move(call));
  co_return statuses.empty() ? domain::ThreadCreationStatus{} : statuses.back();
}

Task<void> FakePeerEngine::watchIrohCreation(std::string operationID, std::string device, StatusSend send) {
  std::string call = "watchIrohCreation:" + operationID + ":" + device;
  co_await enter(std::move(call));
  for (const auto& status : statuses) co_await send(status);
}

Task<bool> FakePeerEngine::confirmIrohCreation(std::string operationID, std::string agentID, domain::ThreadSelection,
                                               std::string device) {
  std::string call = "confirmIrohCreation:" + operationID + ":" + agentID + ":" + device;
  co_await enter(std::move(call));
  co_return confirmed;
}

Task<Bytes> FakePeerEngine::irohSessionModel(domain::PaseoSessionModelWire::Request, bool isWrite, std::string device) {
  // The std::string comes first because a literal and the chosen const char* cannot be added. A
  // write from "d1" gives "irohSessionModel:write:d1".
  std::string call = std::string("irohSessionModel:") + (isWrite ? "write" : "read") + ":" + device;
  co_await enter(std::move(call));
  co_return composerReply;
}

Task<Bytes> FakePeerEngine::irohReasoningEffort(domain::PaseoThinkingWire::Request, bool isWrite, std::string device) {
  std::string call = std::string("irohReasoningEffort:") + (isWrite ? "write" : "read") + ":" + device;
  co_await enter(std::move(call));
  co_return composerReply;
}

Task<Bytes> FakePeerEngine::irohApprovalMode(Bytes payload, bool isWrite, std::string device) {
  // The payload comes last, so colons inside it cannot be taken for the separators before it.
  std::string call = std::string("irohApprovalMode:") + (isWrite ? "write" : "read") + ":" + device + ":" +
                     support::toString(payload);
  co_await enter(std::move(call));
  co_return composerReply;
}

Task<Bytes> FakePeerEngine::irohPlanMode(Bytes payload, bool isWrite, std::string device) {
  std::string call = std::string("irohPlanMode:") + (isWrite ? "write" : "read") + ":" + device + ":" +
                     support::toString(payload);
  co_await enter(std::move(call));
  co_return composerReply;
}

Task<domain::PaseoPlanExit::Outcome> FakePeerEngine::exitIrohPlan(domain::PaseoPlanExit::Request, std::string device) {
  std::string call = "exitIrohPlan:" + device;
  co_await enter(std::move(call));
  co_return planOutcome;
}

Task<std::string> FakePeerEngine::validateIrohProject(std::string name, Authorized authorized) {
  std::string call = "validateIrohProject:" + name;
  co_await enter(std::move(call));
  // The function gets the check itself, not its result, so it decides when to ask. Without a
  // function the check is not asked, and "demo" gives "/home/u/Projects/demo".
  co_return project ? project(authorized) : "/home/u/Projects/" + name;
}

Task<std::string> FakePeerEngine::createIrohProject(std::string name, std::optional<std::string>,
                                                    Authorized authorized) {
  std::string call = "createIrohProject:" + name;
  co_await enter(std::move(call));
  // Uses the same project function as validation; the call string tells which of the two ran.
  co_return project ? project(authorized) : "/home/u/Projects/" + name;
}

Task<bool> FakePeerEngine::permitsIrohImageUpload(std::string agentID) {
  std::string call = "permitsIrohImageUpload:" + agentID;
  co_await enter(std::move(call));
  co_return uploadsAllowed;
}

Task<domain::ReceiptState> FakePeerEngine::sendIrohMessage(std::string agentID, std::string messageID, std::string text,
                                                           std::vector<domain::PreparedImagePayload> attachments,
                                                           Bytes payload, std::string device) {
  std::string call = "sendIrohMessage:" + agentID + ":" + messageID + ":" + device;
  co_await enter(std::move(call));
  // Stored after the hook, so a send that fails there leaves the previous message's values in
  // place although its call is recorded.
  sentAttachments = std::move(attachments);
  sentPayload = std::move(payload);
  sentText = std::move(text);
  co_return receipt;
}

Task<domain::ReceiptState> FakePeerEngine::respondToIrohApproval(domain::AttentionSourceReference, std::string actionID) {
  std::string call = "respondToIrohApproval:" + actionID;
  co_await enter(std::move(call));
  co_return receipt;
}

Task<domain::ReceiptState> FakePeerEngine::respondToIrohQuestion(domain::AttentionSourceReference, support::Uuid,
                                                                 std::map<std::string, std::vector<std::string>>,
                                                                 std::string device) {
  // Neither the operation id nor the selections are kept, so a test sees only which device
  // answered.
  std::string call = "respondToIrohQuestion:" + device;
  co_await enter(std::move(call));
  co_return receipt;
}

Task<bool> FakePeerEngine::recoverIrohQuestion(domain::AttentionSourceReference, support::Uuid, std::string device) {
  std::string call = "recoverIrohQuestion:" + device;
  co_await enter(std::move(call));
  co_return fenced;
}

Task<domain::ReceiptState> FakePeerEngine::interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                                             support::Uuid, std::string device) {
  std::string call = "interruptIrohTurn:" + agentID + ":" + expectedTurnID + ":" + device;
  co_await enter(std::move(call));
  co_return receipt;
}

}  // namespace varn::peer_listener::testing
