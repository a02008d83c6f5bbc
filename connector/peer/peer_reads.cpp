// The interrupt and the workspace reads for peer devices: the interrupt runs
// once per operation and device under the delivery journal; the git diff and
// the workspace files are answered only for a device that is still paired
// and not revoked, and only while the Paseo store is the one they started on.
#include "connector/engine/host_bridging.h"
#include "connector/git_diff/conversation_git_diff.h"
#include "connector/peer/peer_internal.h"
#include "connector/peer/peer_operations.h"
#include "connector/scheduling/journaled_execution.h"
#include "connector/workspace_files/conversation_workspace_files.h"
#include "pairing/business_operation_wire.h"
#include "crypto/key_agreement.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/utf8.h"

namespace varn::connector {

using domain::ReceiptState;
using support::Task;
using namespace peer_detail;

namespace {

// The reply holds either a failure or the blocks. Raising the failure here lets both workspace
// reads below return a plain vector, and taking the reply by value lets the blocks be moved out
// instead of copied.
std::vector<support::Bytes> blocksOrThrow(GitReplyBlocks::Reply reply) {
  if (auto* failure = std::get_if<pairing::BusinessOperationWire::Failure>(&reply)) {
    support::raise(*failure, "the workspace read failed");
  }
  return std::get<GitReplyBlocks::Blocks>(std::move(reply));
}

}  // namespace

// Looked up afresh at each call and null without a Paseo bridge. Callers keep the first result and
// compare it with a later call to notice that the store was replaced.
std::shared_ptr<store::TolmStore> PeerOperations::paseoStore() const {
  const std::shared_ptr<HostBridging> bridge = needs_.bridge(Ecosystem::paseo);
  return bridge ? bridge->timelineStore() : nullptr;
}

// Needs the journal before anything else, since without it a repeated request could not be
// recognised. A failure inside the interrupt comes back as a receipt state, while a missing
// journal is raised.
Task<ReceiptState> PeerOperations::interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                                     support::Uuid operationID, std::string device) {
  if (!needs_.journal) support::raise(store::TolmError::controlUnavailable, "no delivery journal");
  // The prefix keeps interrupts apart from the settings entries, which share this journal under
  // prefixes such as "paseo-thinking:".
  const std::string key = "interrupt:" + irohCreationID(operationID.text(), device);
  // An array keeps the two ids apart: ["a","bc"] and ["ab","c"] give different bytes, where plain
  // joining would give "abc" for both and so the same digest.
  const std::string text = support::writeJson(support::Json::array({agentID, expectedTurnID}));
  // The ids are captured by reference and live in this coroutine's frame, so the closure must not
  // be run after the await below has ended.
  const std::function<Task<std::optional<JournaledReceipt>>()> interrupt =
      [this, &agentID, &expectedTurnID]() -> Task<std::optional<JournaledReceipt>> {
    std::optional<domain::CommandReceipt> receipt;
    std::exception_ptr failure;
    try {
      const std::shared_ptr<HostBridging> bridge = needs_.bridge(Ecosystem::paseo);
      if (!bridge) support::raise(store::TolmError::controlUnavailable, "no Paseo bridge");
      receipt = co_await bridge->handleInterrupt(agentID, expectedTurnID);
    } catch (...) {
      failure = std::current_exception();
    }
    // Without a failure the receipt is set, because its assignment is the last step in the try
    // block; that is what makes the dereference valid.
    if (!failure) co_return storedAs(receipt->state);
    // No bridge, or the bridge refused: stale; a failure that did not reach
    // the agent: expired, and a repeat may try again.
    co_return failureReceipt(failure, false, ReceiptState::stale);
  };
  support::Bytes digest = crypto::sha256(support::Bytes(text.begin(), text.end()));
  const JournaledOutcome outcome =
      co_await runOnceUnderJournal(*needs_.journal, key, std::move(digest), peerDelivery(lostReceipt()), interrupt);
  co_return answered(outcome);
}

// No path asks for the summary, a path for that one file. A missing store is raised as a store
// error, a refused device as a wire failure.
Task<std::vector<support::Bytes>> PeerOperations::readIrohGitDiff(std::string agentID, std::optional<std::string> path,
                                                                  support::Uuid attemptID, std::string device) {
  const std::shared_ptr<store::TolmStore> store = paseoStore();
  if (!store) support::raise(store::TolmError::controlUnavailable, "no Paseo conversation store");
  DataPlaneCodec::GitDiffQuery query = DataPlaneCodec::git_diff_query::Summary{};
  if (path) query = DataPlaneCodec::git_diff_query::File{*path};
  // Still wanted while the device may act, Paseo is on and its store is the same.
  ConversationGitDiff::StillWanted current = [this, store, device] {
    // The captured pointer keeps the first store alive, so a new store cannot take its address and
    // equality means the same object.
    return needs_.admitsDevice(device) && needs_.paseoEnabled() && paseoStore() == store;
  };
  // Asked once before any reading starts, then handed on with the reply, because the device can be
  // revoked during the wait.
  if (!current()) support::raise(pairing::BusinessOperationWire::Failure::unavailable, "device not admitted");
  GitReplyBlocks::Reply reply = co_await ConversationGitDiff::reply(std::move(query), std::move(agentID), attemptID,
                                                                    store, std::move(current));
  co_return blocksOrThrow(std::move(reply));
}

Task<std::vector<support::Bytes>> PeerOperations::readIrohWorkspaceFiles(std::string agentID,
                                                                         std::optional<std::string> path,
                                                                         support::Uuid attemptID, bool expandedCatalog,
                                                                         std::string device) {
  // The request takes over the agent id and path, so both are empty or unspecified afterwards;
  // validity is settled before the store is looked up.
  pairing::WorkspaceFilesWire::Request request(attemptID, std::move(agentID), std::move(path));
  if (!request.isValid()) support::raise(pairing::BusinessOperationWire::Failure::unavailable, "invalid request");
  const std::shared_ptr<store::TolmStore> store = paseoStore();
  if (!store) support::raise(pairing::BusinessOperationWire::Failure::unavailable, "no Paseo conversation store");
  ConversationWorkspaceFiles::StillWanted current = [this, store, device] {
    return needs_.admitsDevice(device) && paseoStore() == store;
  };
  // This call has to come before the check is moved into the reply below.
  if (!current()) support::raise(pairing::BusinessOperationWire::Failure::unavailable, "device not admitted");
  GitReplyBlocks::Reply reply =
      co_await ConversationWorkspaceFiles::reply(std::move(request), store, expandedCatalog, std::move(current));
  co_return blocksOrThrow(std::move(reply));
}

}  // namespace varn::connector
