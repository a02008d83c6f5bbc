/*
 * Adapts the connector engine to the interface that the peer listener's handlers call. Most
 * requests take the same path: lock the weak engine pointer, get the engine's peer operations,
 * forward the arguments and convert the result where the two sides use different types. When the
 * engine or its peer operations are missing, these requests raise an error, while a few queries
 * give a harmless default, and some operations have a fixed answer that never touches the engine.
 * The weak pointer is the only state, so requests share nothing else here.
 */
#include "app/shell/engine_peer.h"

#include <utility>

#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/peer_interface.h"
#include "peer-listener/kiv_peer_engine.h"
#include "store/tolm_store.h"
#include "support/async_stream.h"
#include "support/error.h"

namespace varn::app {

namespace {

using peer_listener::KivAuthorized;
using support::Bytes;
using support::Task;

// Builds the one error text used for everything this adapter refuses: "the connector" gives "the
// connector is not served over the peer link". Since it never returns, callers can dereference the
// checked pointer or optional right after the call.
[[noreturn]] void unavailable(std::string_view what) {
  support::raise(store::TolmError::controlUnavailable, std::string(what) + " is not served over the peer link");
}


// The engine as the listener's handlers reach it. Held weakly: a request
// that arrives after the engine is gone is refused.
class EnginePeer final : public peer_listener::KivPeerEngine {
 public:
  explicit EnginePeer(std::weak_ptr<connector::ConnectorEngine> engine) : engine_(std::move(engine)) {}

  // --- push and the service tier: the engine's peer interface has neither,
  // so the wire's "unavailable" answers (their contract: they never fail) ---
  void setIrohPushHostID(std::string) override {}
  Task<void> revokeIrohPush(std::string) override { co_return; }
  Task<pairing::PushControlWire::Reply> executeIrohPushControl(pairing::PushControlWire::Request request, std::string,
                                                               KivAuthorized) override {
    // The request's action is copied into the reply, so the answer still names what was asked for;
    // the authorization callback is not called, as nothing is carried out.
    pairing::PushControlWire::Reply reply;
    reply.action = request.action;
    reply.outcome = pairing::PushControlWire::Outcome::unavailable;
    co_return reply;
  }
  Task<domain::PaseoServiceTierWire::Response> paseoServiceTierResponse(domain::PaseoServiceTierWire::Request request,
                                                                        KivAuthorized) override {
    co_return domain::PaseoServiceTierWire::Response(request, domain::PaseoServiceTierWire::Outcome::unavailable);
  }

  // --- home and projects ---
  Task<domain::ConversationDirectoryGroup> readIrohHomeConversations() override {
    // The locked pointer is a local of the coroutine, so it lives in the coroutine frame and keeps
    // the engine alive across the suspension, even if the engine's last outside owner lets go
    // meanwhile. The other forwarding coroutines rely on the same pattern; keep the local when
    // editing them.
    auto engine = lock();
    co_return co_await peer(*engine).readIrohHomeConversations();
  }
  Task<void> followIrohHomeConversations(std::function<Task<void>(domain::ConversationDirectoryGroup)> apply) override {
    auto engine = lock();
    // The engine stays locked until this awaited call ends, so a follow that runs long also holds
    // the engine for that long.
    co_await peer(*engine).followIrohHomeConversations(std::move(apply));
  }
  support::AsyncStream<std::uint64_t> observeIrohProjectVersions() override {
    // This is a plain function, not a coroutine: the strong reference ends on return and does not
    // last as long as the stream handed out. A missing engine or peer is no error here, so lock()
    // and peer() are avoided.
    auto engine = engine_.lock();
    if (engine && engine->peer()) return engine->peer()->observeIrohProjectVersions();
    // No catalog: the current version is 0 and no other follows.
    auto [stream, continuation] = support::makeAsyncStream<std::uint64_t>(support::StreamBuffering::unbounded());
    continuation.yield(0);
    continuation.finish();
    // A structured binding is not moved implicitly on return, so without std::move this would ask
    // for a copy of the stream.
    return std::move(stream);
  }
  std::optional<peer_listener::KivCatalogFacts> currentIrohProjectSnapshot() override {
    auto engine = engine_.lock();
    // Three cases give the caller the same empty answer: the engine is gone, it has no peer
    // operations, or it has no current snapshot.
    if (!engine || !engine->peer()) return std::nullopt;
    std::optional<connector::IrohPeerOperations::IrohProjectCatalog> catalog = engine->peer()->currentIrohProjectSnapshot();
    if (!catalog) return std::nullopt;
    return facts(std::move(*catalog));
  }
  Task<peer_listener::KivCatalogFacts> readIrohProjectCatalog(std::string ecosystem,
                                                              std::optional<std::uint64_t> minimumRevision) override {
    auto engine = lock();
    // The listener names the ecosystem as text and the engine takes an enum. Text that matches no
    // value is refused before the peer operations are looked up: "abc" raises an error whose text
    // starts with: the catalog of "abc". The engine was locked first, so when it is gone the error
    // names the connector instead, whatever the text was.
    const std::optional<Ecosystem> eco = support::enumFromRaw<Ecosystem>(ecosystem);
    if (!eco) unavailable("the catalog of \"" + ecosystem + "\"");
    co_return facts(co_await peer(*engine).readIrohProjectCatalog(*eco, minimumRevision));
  }
  bool supportsIrohProjectCreation() override {
    auto engine = engine_.lock();
    // A missing engine or peer reads as "not supported" rather than as an error.
    return engine && engine->peer() && engine->peer()->supportsIrohProjectCreation();
  }

  // --- timelines ---
  Task<peer_listener::KivTimeline> openIrohTimeline(std::string agentID, bool observesApprovalMode,
                                                    bool observesServiceTier) override {
    auto engine = lock();
    connector::IrohPeerOperations::IrohTimeline timeline =
        co_await peer(*engine).openIrohTimeline(std::move(agentID), observesApprovalMode, observesServiceTier);
    co_return peer_listener::KivTimeline{std::move(timeline.head), std::move(timeline.changes)};
  }
  Task<void> recoverIrohTimeline(std::string agentID,
                                 std::function<Task<std::set<std::string>>(std::string)> replacedThreads) override {
    auto engine = lock();
    // The engine speaks of threads as UUIDs and the listener as text, so this wrapper translates
    // both ways: the engine's result goes out as text, and the set that comes back is parsed. The
    // callback is captured in the closure, not in the coroutine frame, so the function object must
    // stay alive until the task it returned has finished.
    connector::IrohPeerOperations::ReplacedThreads replaced =
        [replacedThreads = std::move(replacedThreads)](support::Uuid result) -> Task<std::set<support::Uuid>> {
      std::set<std::string> texts = co_await replacedThreads(result.text());
      std::set<support::Uuid> ids;
      for (const std::string& text : texts) {
        // Text that is not a UUID is dropped without failing the recovery, and two spellings that
        // parse to the same UUID become one entry. Three texts, of which one is malformed,
        // therefore give at most two ids.
        if (auto id = support::Uuid::parse(text)) ids.insert(*id);
      }
      co_return ids;
    };
    co_await peer(*engine).recoverIrohTimeline(std::move(agentID), std::move(replaced));
  }
  Task<domain::HistoryPage> readIrohHistory(domain::HistoryRequest request,
                                            std::optional<std::string> parentAgentID) override {
    auto engine = lock();
    co_return co_await peer(*engine).readIrohHistory(std::move(request), std::move(parentAgentID));
  }
  Task<peer_listener::KivForkContext> readIrohForkContext(std::string agentID,
                                                          domain::TranscriptCoordinate boundary) override {
    auto engine = lock();
    domain::PaseoForkContext context = co_await peer(*engine).readIrohForkContext(std::move(agentID), boundary);
    // Just the text and the item count cross over to the listener's type.
    co_return peer_listener::KivForkContext{std::move(context.text), context.itemCount};
  }

  // --- diffs, skills and files ---
  Task<std::vector<Bytes>> readIrohGitDiff(std::string agentID, std::optional<std::string> path, support::Uuid attemptID,
                                           std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).readIrohGitDiff(std::move(agentID), std::move(path), attemptID, std::move(device));
  }
  Task<std::optional<peer_protocol::TurnDiffSnapshot>> readIrohDodivTurn(
      std::string agentID,
      std::function<Task<std::optional<peer_protocol::TurnDiffSnapshot>>(peer_listener::KivDodivThread)> read) override {
    auto engine = lock();
    using Snapshot = std::optional<peer_protocol::TurnDiffSnapshot>;
    // Wraps the listener's reader so the engine can call it with its own thread type: the native
    // id becomes text and the workspace is moved along. As with the recovery wrapper, the captured
    // reader lives in the closure.
    std::function<Task<Snapshot>(domain::PaseoDodivThread)> bridged =
        [read = std::move(read)](domain::PaseoDodivThread thread) -> Task<Snapshot> {
      co_return co_await read(peer_listener::KivDodivThread{thread.nativeID.text(), std::move(thread.workspace)});
    };
    std::optional<Snapshot> value =
        co_await connector::readIrohDodivTurn<Snapshot>(peer(*engine), std::move(agentID), std::move(bridged));
    // The result is an optional inside an optional: the outer one comes from the engine's helper,
    // the inner one from the listener's reader. The listener's interface has a single level, so an
    // empty outer value and an empty inner one both arrive as nullopt.
    if (!value) co_return std::nullopt;
    co_return std::move(*value);
  }
  Task<std::vector<domain::HostSkillEntry>> readIrohSkills(std::optional<std::string> projectID) override {
    auto engine = lock();
    co_return co_await peer(*engine).readIrohSkills(std::move(projectID));
  }
  Task<std::vector<Bytes>> readIrohWorkspaceFiles(std::string agentID, std::optional<std::string> path,
                                                  support::Uuid attemptID, bool expandedCatalog,
                                                  std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).readIrohWorkspaceFiles(std::move(agentID), std::move(path), attemptID,
                                                            expandedCatalog, std::move(device));
  }

  // --- thread creation and composer options ---
  Task<std::vector<domain::ThreadOption>> readIrohCreationOptions(std::string directory,
                                                                  std::optional<std::string> provider) override {
    auto engine = lock();
    co_return co_await peer(*engine).readIrohCreationOptions(std::move(directory), std::move(provider));
  }
  Task<std::vector<domain::ThreadOption>> readIrohDraftApprovalModes(std::string directory,
                                                                     std::string provider) override {
    auto engine = lock();
    co_return co_await peer(*engine).readIrohDraftApprovalModes(std::move(directory), std::move(provider));
  }
  Task<domain::ThreadGitOptions> readIrohCreationGit(std::string directory) override {
    auto engine = lock();
    co_return co_await peer(*engine).readIrohCreationGit(std::move(directory));
  }
  Task<domain::ThreadCreationStatus> createIrohSession(std::string operationID, domain::ThreadSelection selection,
                                                       std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).createIrohSession(std::move(operationID), std::move(selection), std::move(device));
  }
  Task<domain::ThreadCreationStatus> irohCreationStatus(std::string operationID, std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).irohCreationStatus(std::move(operationID), std::move(device));
  }
  Task<void> watchIrohCreation(std::string operationID, std::string device,
                               std::function<Task<void>(domain::ThreadCreationStatus)> send) override {
    auto engine = lock();
    // Status updates go straight from the engine to the listener's send callback; this coroutine
    // ends when the engine's watch does.
    co_await peer(*engine).watchIrohCreation(std::move(operationID), std::move(device), std::move(send));
  }
  Task<bool> confirmIrohCreation(std::string operationID, std::string agentID, domain::ThreadSelection selection,
                                 std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).confirmIrohCreation(std::move(operationID), std::move(agentID),
                                                         std::move(selection), std::move(device));
  }
  // The session model and reasoning effort calls take decoded requests, while the approval and
  // plan mode calls below take payload bytes. All four return the engine's bytes unchanged, and
  // isWrite is passed beside the request without being checked against its content.
  Task<Bytes> irohSessionModel(domain::PaseoSessionModelWire::Request request, bool isWrite,
                               std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).irohSessionModel(std::move(request), isWrite, std::move(device));
  }
  Task<Bytes> irohReasoningEffort(domain::PaseoThinkingWire::Request request, bool isWrite,
                                  std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).irohReasoningEffort(std::move(request), isWrite, std::move(device));
  }
  Task<Bytes> irohApprovalMode(Bytes payload, bool isWrite, std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).irohApprovalMode(std::move(payload), isWrite, std::move(device));
  }
  Task<Bytes> irohPlanMode(Bytes payload, bool isWrite, std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).irohPlanMode(std::move(payload), isWrite, std::move(device));
  }
  // The engine admits a plan exit only for a named paired device, and the
  // listener's contract names none: the exit cannot be attempted here.
  Task<domain::PaseoPlanExit::Outcome> exitIrohPlan(domain::PaseoPlanExit::Request) override {
    co_return domain::PaseoPlanExit::Outcome::unavailable;
  }
  Task<std::string> validateIrohProject(std::string name, KivAuthorized authorized) override {
    auto engine = lock();
    co_return co_await peer(*engine).validateIrohProject(std::move(name), std::move(authorized));
  }
  Task<std::string> createIrohProject(std::string name, std::optional<std::string> expectedDirectory,
                                      KivAuthorized authorized) override {
    auto engine = lock();
    // The authorization callback is handed on uncalled, here and in validateIrohProject, so
    // deciding when to consult it is left to the engine side.
    co_return co_await peer(*engine).createIrohProject(std::move(name), std::move(expectedDirectory),
                                                       std::move(authorized));
  }

  // --- messages, approvals, questions and interrupts ---
  Task<bool> permitsIrohImageUpload(std::string agentID) override {
    auto engine = engine_.lock();
    // Without an engine or peer the answer is a plain refusal, false, where sendIrohMessage raises
    // in the same situation. An error from the engine's own check still passes through.
    if (!engine || !engine->peer()) co_return false;
    co_return co_await engine->peer()->permitsIrohImageUpload(std::move(agentID));
  }
  Task<domain::ReceiptState> sendIrohMessage(std::string agentID, std::string messageID, std::string text,
                                             std::vector<domain::PreparedImagePayload> attachments, Bytes payload,
                                             std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).sendIrohMessage(std::move(agentID), std::move(messageID), std::move(text),
                                                     std::move(attachments), std::move(payload), std::move(device));
  }
  Task<domain::ReceiptState> respondToIrohApproval(domain::AttentionSourceReference source,
                                                   std::string actionID) override {
    auto engine = lock();
    co_return co_await peer(*engine).respondToIrohApproval(std::move(source), std::move(actionID));
  }
  Task<domain::ReceiptState> respondToIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                                   std::map<std::string, std::vector<std::string>> selections,
                                                   std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).respondToIrohQuestion(std::move(source), operationID, std::move(selections),
                                                           std::move(device));
  }
  Task<bool> recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                 std::string device) override {
    auto engine = lock();
    // Takes the source, operation id and device that respondToIrohQuestion also takes, but no
    // selections, so the operation id must be the one the answer was sent with for the two to
    // refer to the same operation.
    co_return co_await peer(*engine).recoverIrohQuestion(std::move(source), operationID, std::move(device));
  }
  Task<domain::ReceiptState> interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                               support::Uuid operationID, std::string device) override {
    auto engine = lock();
    co_return co_await peer(*engine).interruptIrohTurn(std::move(agentID), std::move(expectedTurnID), operationID,
                                                       std::move(device));
  }

 private:
  // Turns the weak pointer into a strong one or raises, so the result is never null. It is called
  // afresh for each request instead of being cached, because a stored strong pointer would keep
  // the engine alive.
  std::shared_ptr<connector::ConnectorEngine> lock() const {
    auto engine = engine_.lock();
    if (!engine) unavailable("the connector");
    return engine;
  }
  // Takes the catalog by value so that its strings and lists can be moved out; a caller that still
  // needs its catalog must pass a copy.
  static peer_listener::KivCatalogFacts facts(connector::IrohPeerOperations::IrohProjectCatalog catalog) {
    peer_listener::KivCatalogFacts out;
    for (auto& machine : catalog.facts.machines) {
      out.machines.push_back({std::move(machine.machineID), std::move(machine.name), machine.online});
    }
    out.directories = std::move(catalog.facts.directories);
    if (catalog.facts.directoryEntries) {
      // The list is created before the loop, so a present but empty list stays present: no entries
      // gives an empty list, while an absent one stays nullopt. Moving emplace into the loop would
      // merge the two cases.
      out.directoryEntries.emplace();
      for (auto& entry : *catalog.facts.directoryEntries) {
        out.directoryEntries->push_back({std::move(entry.id), std::move(entry.name), std::move(entry.currentBranch)});
      }
    }
    out.revision = catalog.revision;
    return out;
  }
  // Returns a reference into what the engine hands out, never null. It does not keep the engine
  // alive, so callers hold the locked pointer for as long as they use the reference.
  static connector::IrohPeerOperations& peer(connector::ConnectorEngine& engine) {
    connector::IrohPeerOperations* operations = engine.peer();
    if (!operations) unavailable("the connector's peer interface");
    return *operations;
  }

  std::weak_ptr<connector::ConnectorEngine> engine_;
};

}  // namespace

// Nothing is checked here: an engine that has already expired still gives a valid object, and its
// absence shows up when a request comes in.
std::shared_ptr<peer_listener::KivPeerEngine> makeEnginePeer(std::weak_ptr<connector::ConnectorEngine> engine) {
  return std::make_shared<EnginePeer>(std::move(engine));
}

}  // namespace varn::app
