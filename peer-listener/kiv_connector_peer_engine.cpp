/*
 * Adapts the connector engine's peer and push interfaces to the listener's engine contract. The
 * factory at the end checks that both interfaces exist, then builds an adapter that holds the
 * engine and plain references into it. Where both sides share their types a call is handed
 * straight on; where they differ, values are converted on the way in, on the way out or inside a
 * callback. The adapter keeps no state between calls, so operation ids, devices and grants come
 * from the caller each time.
 */
#include "peer-listener/kiv_connector_peer_engine.h"

#include <stdexcept>
#include <utility>

#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/peer_interface.h"
#include "connector/engine/contracts/push_control.h"
#include "connector/model/work_records.h"

namespace varn::peer_listener {

namespace {

using connector::IrohPeerOperations;
using connector::IrohPushControl;
using support::Bytes;
using support::Task;

// Reads through a const reference, so the catalog is copied from and never emptied. A field added
// to the listener's facts stays at its default until it is filled here.
KivCatalogFacts connectorCatalogFacts(const IrohPeerOperations::IrohProjectCatalog& catalog) {
  KivCatalogFacts facts;
  for (const auto& machine : catalog.facts.machines) {
    facts.machines.push_back({machine.machineID, machine.name, machine.online});
  }
  facts.directories = catalog.facts.directories;
  // An absent list and an empty one stay apart: with no list `directoryEntries` remains unset,
  // while a list of zero entries becomes an empty vector.
  if (catalog.facts.directoryEntries) {
    std::vector<KivCatalogFacts::Entry> entries;
    for (const auto& entry : *catalog.facts.directoryEntries) {
      entries.push_back({entry.id, entry.name, entry.currentBranch});
    }
    facts.directoryEntries = std::move(entries);
  }
  facts.revision = catalog.revision;
  return facts;
}

// Two kinds of method live here. One without `co_await` is a plain function, and those that return
// a task return the engine's own. One with `co_await` is a coroutine whose frame holds a bare
// pointer to the adapter and no share of `engine_`, so the adapter must stay alive until such a
// task has ended. Arguments that are moved on must not be read again afterwards.
class ConnectorPeerEngine final : public KivPeerEngine {
 public:
  ConnectorPeerEngine(std::shared_ptr<connector::ConnectorEngine> engine, IrohPeerOperations& peer,
                      IrohPushControl& push)
      : engine_(std::move(engine)), peer_(peer), push_(push) {}

  // --- push and the service tier ---
  void setIrohPushHostID(std::string hostID) override { push_.setIrohPushHostID(std::move(hostID)); }
  Task<void> revokeIrohPush(std::string device) override { return push_.revokeIrohPush(std::move(device)); }
  // Nothing about the phone is decided here: `peer` and `authorized` travel on with the request,
  // unread.
  Task<pairing::PushControlWire::Reply> executeIrohPushControl(pairing::PushControlWire::Request request,
                                                               std::string peer, KivAuthorized authorized) override {
    return push_.executeIrohPushControl(std::move(request), std::move(peer), std::move(authorized));
  }
  // The engine's Paseo service tier answer, held to the phone's grant.
  Task<domain::PaseoServiceTierWire::Response> paseoServiceTierResponse(domain::PaseoServiceTierWire::Request request,
                                                                        KivAuthorized authorized) override {
    return peer_.irohServiceTier(std::move(request), std::move(authorized));
  }

  // --- home and projects ---
  Task<domain::ConversationDirectoryGroup> readIrohHomeConversations() override {
    return peer_.readIrohHomeConversations();
  }
  // `apply` needs no wrapper because both sides use the same group type; compare
  // `recoverIrohTimeline`, whose callback has to be converted.
  Task<void> followIrohHomeConversations(
      std::function<Task<void>(domain::ConversationDirectoryGroup group)> apply) override {
    return peer_.followIrohHomeConversations(std::move(apply));
  }
  support::AsyncStream<std::uint64_t> observeIrohProjectVersions() override {
    return peer_.observeIrohProjectVersions();
  }
  std::optional<KivCatalogFacts> currentIrohProjectSnapshot() override {
    const auto current = peer_.currentIrohProjectSnapshot();
    // Having no snapshot is an ordinary answer, not a failure. This method does not suspend, so it
    // reports only what the engine has at hand.
    if (!current) return std::nullopt;
    return connectorCatalogFacts(*current);
  }
  Task<KivCatalogFacts> readIrohProjectCatalog(std::string ecosystem,
                                               std::optional<std::uint64_t> minimumRevision) override {
    // An ecosystem this computer does not know has no catalog to serve.
    const auto eco = connector::ecosystemFromRaw(ecosystem);
    // Thrown inside a coroutine, so the failure reaches the caller through the task, just as a
    // failing read by the engine does. The test must come first because the next line dereferences
    // `eco`.
    if (!eco) throw connector::IrohProjectCatalogUnavailable();
    // The awaited catalog has to last only to the end of this expression, since the conversion
    // copies out of it. `minimumRevision` goes on as it came, and the answer carries the catalog's
    // own revision: a catalog at revision 7 is reported as 7, whatever minimum was asked for.
    co_return connectorCatalogFacts(co_await peer_.readIrohProjectCatalog(*eco, minimumRevision));
  }
  bool supportsIrohProjectCreation() override { return peer_.supportsIrohProjectCreation(); }

  // --- timelines ---
  Task<KivTimeline> openIrohTimeline(std::string agentID, bool observesApprovalMode,
                                     bool observesServiceTier) override {
    // Head and changes come from one open call and are moved out together, so the listener gets a
    // pair that belongs to the same opening.
    auto opened = co_await peer_.openIrohTimeline(std::move(agentID), observesApprovalMode, observesServiceTier);
    co_return KivTimeline{std::move(opened.head), std::move(opened.changes)};
  }
  // Turns the listener's lookup by text into the lookup by id that the engine takes: the result id
  // is written as text, and the texts that come back are parsed into ids. If three texts come back
  // and one does not parse, the engine sees at most two ids.
  Task<void> recoverIrohTimeline(
      std::string agentID, std::function<Task<std::set<std::string>>(std::string resultID)> replacedThreads) override {
    // The listener names threads by their text; the engine by their ids. A
    // text that is no id names no thread.
    IrohPeerOperations::ReplacedThreads lookup =
        [replacedThreads = std::move(replacedThreads)](support::Uuid result) -> Task<std::set<support::Uuid>> {
      std::set<support::Uuid> replaced;
      // The awaited set is a temporary that the range-for keeps until the loop ends, so each
      // `text` reference stays valid. Texts that parse to the same id are counted once.
      for (const std::string& text : co_await replacedThreads(result.text())) {
        if (const auto id = support::Uuid::parse(text)) replaced.insert(*id);
      }
      co_return replaced;
    };
    // The captured `replacedThreads` lives in the `lookup` closure, not in the frame of the
    // coroutine it starts, so the closure must outlive each task it has returned. `result` is
    // taken by value for a like reason: the frame then owns its copy across the suspension.
    co_await peer_.recoverIrohTimeline(std::move(agentID), std::move(lookup));
  }
  Task<domain::HistoryPage> readIrohHistory(domain::HistoryRequest request,
                                            std::optional<std::string> parentAgentID) override {
    return peer_.readIrohHistory(std::move(request), std::move(parentAgentID));
  }
  Task<KivForkContext> readIrohForkContext(std::string agentID, domain::TranscriptCoordinate boundary) override {
    // The text is moved out and the count copied; these two are all the listener receives of the
    // engine's context.
    auto context = co_await peer_.readIrohForkContext(std::move(agentID), std::move(boundary));
    co_return KivForkContext{std::move(context.text), context.itemCount};
  }

  // --- diffs, skills and files ---
  Task<std::vector<Bytes>> readIrohGitDiff(std::string agentID, std::optional<std::string> path,
                                           support::Uuid attemptID, std::string device) override {
    return peer_.readIrohGitDiff(std::move(agentID), std::move(path), attemptID, std::move(device));
  }
  // Lets the engine call the listener's `read` with a thread in the listener's form: the native id
  // becomes text and the workspace is moved over. As in `recoverIrohTimeline`, the callback is
  // held by the closure, so `into` must outlive the read it starts.
  Task<std::optional<peer_protocol::TurnDiffSnapshot>> readIrohDodivTurn(
      std::string agentID,
      std::function<Task<std::optional<peer_protocol::TurnDiffSnapshot>>(KivDodivThread thread)> read) override {
    using Snapshot = std::optional<peer_protocol::TurnDiffSnapshot>;
    std::function<Task<Snapshot>(domain::PaseoDodivThread)> into =
        [read = std::move(read)](domain::PaseoDodivThread thread) -> Task<Snapshot> {
      co_return co_await read(KivDodivThread{thread.nativeID.text(), std::move(thread.workspace)});
    };
    const auto kept = co_await connector::readIrohDodivTurn<Snapshot>(peer_, std::move(agentID), std::move(into));
    // The caller cannot tell the empty cases apart: an engine call that gave nothing and a `read`
    // that found nothing and was passed on both arrive as none.
    if (!kept) co_return std::nullopt;
    // `kept` is const, so the snapshot is copied into the answer, not moved.
    co_return *kept;
  }
  Task<std::vector<domain::HostSkillEntry>> readIrohSkills(std::optional<std::string> projectID) override {
    return peer_.readIrohSkills(std::move(projectID));
  }
  // Like `readIrohGitDiff`, this returns the byte blocks as the engine lists them; they are
  // neither joined nor parsed here.
  Task<std::vector<Bytes>> readIrohWorkspaceFiles(std::string agentID, std::optional<std::string> path,
                                                  support::Uuid attemptID, bool expandedCatalog,
                                                  std::string device) override {
    return peer_.readIrohWorkspaceFiles(std::move(agentID), std::move(path), attemptID, expandedCatalog,
                                        std::move(device));
  }

  // --- thread creation and composer options ---
  Task<std::vector<domain::ThreadOption>> readIrohCreationOptions(std::string directory,
                                                                  std::optional<std::string> provider) override {
    return peer_.readIrohCreationOptions(std::move(directory), std::move(provider));
  }
  Task<std::vector<domain::ThreadOption>> readIrohDraftApprovalModes(std::string directory,
                                                                     std::string provider) override {
    return peer_.readIrohDraftApprovalModes(std::move(directory), std::move(provider));
  }
  Task<domain::ThreadGitOptions> readIrohCreationGit(std::string directory) override {
    return peer_.readIrohCreationGit(std::move(directory));
  }
  // This call and the three after it hand the engine an `operationID` and a `device`. The adapter
  // records neither, so a status, a watch or a confirmation is tied to its creation only by what
  // the caller passes again.
  Task<domain::ThreadCreationStatus> createIrohSession(std::string operationID, domain::ThreadSelection selection,
                                                       std::string device) override {
    return peer_.createIrohSession(std::move(operationID), std::move(selection), std::move(device));
  }
  Task<domain::ThreadCreationStatus> irohCreationStatus(std::string operationID, std::string device) override {
    return peer_.irohCreationStatus(std::move(operationID), std::move(device));
  }
  Task<void> watchIrohCreation(std::string operationID, std::string device,
                               std::function<Task<void>(domain::ThreadCreationStatus status)> send) override {
    return peer_.watchIrohCreation(std::move(operationID), std::move(device), std::move(send));
  }
  Task<bool> confirmIrohCreation(std::string operationID, std::string agentID, domain::ThreadSelection selection,
                                 std::string device) override {
    return peer_.confirmIrohCreation(std::move(operationID), std::move(agentID), std::move(selection),
                                     std::move(device));
  }
  // For this call and the three after it `isWrite` alone tells a write from a read. The first two
  // take a decoded request, the last two raw bytes, so a malformed payload in those is not noticed
  // here. All four answer with bytes that are passed back undecoded.
  Task<Bytes> irohSessionModel(domain::PaseoSessionModelWire::Request request, bool isWrite,
                               std::string device) override {
    return peer_.irohSessionModel(std::move(request), isWrite, std::move(device));
  }
  Task<Bytes> irohReasoningEffort(domain::PaseoThinkingWire::Request request, bool isWrite,
                                  std::string device) override {
    return peer_.irohReasoningEffort(std::move(request), isWrite, std::move(device));
  }
  Task<Bytes> irohApprovalMode(Bytes payload, bool isWrite, std::string device) override {
    return peer_.irohApprovalMode(std::move(payload), isWrite, std::move(device));
  }
  Task<Bytes> irohPlanMode(Bytes payload, bool isWrite, std::string device) override {
    return peer_.irohPlanMode(std::move(payload), isWrite, std::move(device));
  }
  Task<domain::PaseoPlanExit::Outcome> exitIrohPlan(domain::PaseoPlanExit::Request request,
                                                    std::string device) override {
    return peer_.exitIrohPlan(std::move(request), std::move(device));
  }
  Task<std::string> validateIrohProject(std::string name, KivAuthorized authorized) override {
    return peer_.validateIrohProject(std::move(name), std::move(authorized));
  }
  // Nothing is remembered from an earlier `validateIrohProject`: the name is handed over afresh,
  // and a directory the caller counts on must come in `expectedDirectory`.
  Task<std::string> createIrohProject(std::string name, std::optional<std::string> expectedDirectory,
                                      KivAuthorized authorized) override {
    return peer_.createIrohProject(std::move(name), std::move(expectedDirectory), std::move(authorized));
  }

  // --- messages, approvals, questions and interrupts ---
  Task<bool> permitsIrohImageUpload(std::string agentID) override {
    return peer_.permitsIrohImageUpload(std::move(agentID));
  }
  // The separate fields and `payload` travel side by side; neither is derived from or compared
  // with the other here.
  Task<domain::ReceiptState> sendIrohMessage(std::string agentID, std::string messageID, std::string text,
                                             std::vector<domain::PreparedImagePayload> attachments, Bytes payload,
                                             std::string device) override {
    return peer_.sendIrohMessage(std::move(agentID), std::move(messageID), std::move(text), std::move(attachments),
                                 std::move(payload), std::move(device));
  }
  // Takes no `device`, unlike the question and interrupt calls below.
  Task<domain::ReceiptState> respondToIrohApproval(domain::AttentionSourceReference source,
                                                   std::string actionID) override {
    return peer_.respondToIrohApproval(std::move(source), std::move(actionID));
  }
  Task<domain::ReceiptState> respondToIrohQuestion(domain::AttentionSourceReference source,
                                                   support::Uuid operationID,
                                                   std::map<std::string, std::vector<std::string>> selections,
                                                   std::string device) override {
    return peer_.respondToIrohQuestion(std::move(source), operationID, std::move(selections), std::move(device));
  }
  // Names an operation by the same source, id and device as `respondToIrohQuestion`, but carries
  // no selections, so the chosen answers cannot be supplied through this call.
  Task<bool> recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                 std::string device) override {
    return peer_.recoverIrohQuestion(std::move(source), operationID, std::move(device));
  }
  Task<domain::ReceiptState> interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                               support::Uuid operationID, std::string device) override {
    return peer_.interruptIrohTurn(std::move(agentID), std::move(expectedTurnID), operationID, std::move(device));
  }

 private:
  const std::shared_ptr<connector::ConnectorEngine> engine_;  // keeps `peer_` and `push_` alive
  // References cannot be rebound and `engine_` is const, so the three members stay a matching set
  // for the adapter's whole life.
  IrohPeerOperations& peer_;
  IrohPushControl& push_;
};

}  // namespace

// The order of the checks matters: the engine is tested before it is asked for its interfaces, and
// each interface before it is dereferenced. This is a plain function, so a failure is thrown at
// the call itself and no adapter is built.
std::shared_ptr<KivPeerEngine> makeConnectorPeerEngine(std::shared_ptr<connector::ConnectorEngine> engine) {
  if (!engine) throw std::invalid_argument("no connector engine");
  IrohPeerOperations* peer = engine->peer();
  if (!peer) throw std::invalid_argument("the connector engine has no peer operations");
  IrohPushControl* push = engine->irohPush();
  if (!push) throw std::invalid_argument("the connector engine has no push control of the peer path");
  // Moving the shared pointer leaves the engine where it is, so `peer` and `push`, fetched before
  // the move, stay valid in whatever order the arguments are evaluated.
  return std::make_shared<ConnectorPeerEngine>(std::move(engine), *peer, *push);
}

}  // namespace varn::peer_listener
