/*
 * Lets a test decide when a save ends and whether it succeeds. A save builds its label, awaits
 * write(), and changes the stored values only afterwards, so a held or failed write leaves them as
 * they were. The usual order is to set holdWrites or failing, start the saves, run the executor
 * until they wait, and then call release() once for each wait that should end. Loads answer at
 * once from the same members that the saves fill, so a test can also put a state there beforehand.
 */
#pragma once
// A thread store in memory for the coordinators' tests: it keeps the home
// state, reading states and drafts it is given, logs each write, can hold
// each write until the test lets it go, and fails the writes the test names.
// The coordinators use nothing else of the store; every other operation
// throws.

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/queued_input.h"
#include "session/attention_ledger.h"
#include "session/navigation_state.h"
#include "session/session_records.h"
#include "session/session_store.h"
#include "session/transcript_export.h"
#include "session/tests/timeline_test_support.h"

namespace varn::session::fake_session_store {

using timeline_testing::Switch;

class FakeSessionStore final : public SessionStore {
 public:
  // Each write in call order: "home:<revision>", "reading:<agent>:<revision>",
  // "draft:<text>".
  std::vector<std::string> writes;
  // Labels of writes that fail with "disk full" (after being held, if held).
  std::unordered_set<std::string> failing;
  // While true, each write waits on a switch of its own, appended to `held`.
  bool holdWrites = false;
  // The switches of waiting writes, in the order the writes began. A test may also take the front
  // one out by hand and open it later, to end writes in another order.
  std::deque<std::shared_ptr<Switch>> held;
  // Counts loads of the home state, reading states and drafts together, so a test can show that an
  // answer came without asking the store. Saves do not change it.
  int reads = 0;

  // Unset until a save ends well or the test puts a state here; while unset, homeNavigationState()
  // gives nullopt.
  std::optional<HomeNavigationState> home;
  std::unordered_map<domain::ConversationKey, ThreadReadingState> reading;
  std::unordered_map<domain::ConversationKey, ComposerDraft> drafts;

  // Lets the oldest held write go on.
  void release() {
    // A write must already be waiting, since front() of an empty deque is undefined. Run the
    // executor after starting a save, so that write() has appended its switch.
    auto next = held.front();
    held.pop_front();
    next->open();
  }

  support::Task<std::optional<HomeNavigationState>> homeNavigationState() override {
    ++reads;
    co_return home;
  }
  support::Task<void> saveHomeNavigationState(HomeNavigationState state) override {
    // The label takes the revision before the state is moved from, and a throw here skips the
    // assignment, so home keeps its earlier value.
    co_await write("home:" + std::to_string(state.revision));
    home = std::move(state);
  }
  support::Task<std::optional<ThreadReadingState>> threadReadingState(domain::ConversationKey key) override {
    ++reads;
    const auto found = reading.find(key);
    if (found == reading.end()) co_return std::nullopt;
    co_return found->second;
  }
  support::Task<void> saveThreadReadingState(ThreadReadingState state) override {
    // The host is not part of the label: agent "a" at revision 1 gives "reading:a:1" whatever the
    // host, so tests tell conversations apart by agent.
    co_await write("reading:" + state.key.agentID + ":" + std::to_string(state.revision));
    // Replaces the state held for this conversation whatever its revision. Nothing here refuses an
    // older one; that order is what the coordinator is tested for.
    reading.insert_or_assign(state.key, std::move(state));
  }
  support::Task<std::optional<ComposerDraft>> draft(domain::ConversationKey key) override {
    ++reads;
    const auto found = drafts.find(key);
    if (found == drafts.end()) co_return std::nullopt;
    co_return found->second;
  }
  support::Task<void> saveDraft(ComposerDraft draft) override {
    co_await write("draft:" + draft.text);
    drafts.insert_or_assign(draft.key, std::move(draft));
  }

  // Not used by the coordinators.
  support::AsyncStream<HomeUpdate> homeUpdates() override { unused(); }
  support::Task<std::optional<domain::AttentionSourceReference>> answerTarget(domain::ConversationKey) override {
    unused();
  }
  support::Task<bool> confirmQueuedInput(std::string, domain::ConversationKey, std::vector<domain::ChatMessage>) override {
    unused();
  }
  support::Task<ConversationDirectoryPage> directoryPage(ConversationDirectoryQuery) override { unused(); }
  support::Task<AttentionSnapshot> attentionSnapshot() override { unused(); }
  support::Task<void> setAttentionPreferences(AttentionPreferences) override { unused(); }
  support::Task<void> recordVisibleReply(AttentionVisibilityObservation) override { unused(); }
  support::Task<void> acknowledgeFailure(domain::AttentionSourceReference) override { unused(); }
  support::Task<std::vector<ConversationOverview>> overviews(std::optional<SessionFilter>) override { unused(); }
  support::Task<std::unordered_map<domain::ConversationKey, ConversationOrganizationState>> conversationStates()
      override {
    unused();
  }
  support::Task<bool> setArchived(domain::ConversationKey, bool) override { unused(); }
  support::Task<void> setPinned(domain::ConversationKey, bool) override { unused(); }
  support::Task<void> setTitleOverride(domain::ConversationKey, std::optional<std::string>) override { unused(); }
  support::Task<std::vector<ConversationDirectoryEntry>> archivedEntries() override { unused(); }
  support::Task<void> markRead(domain::ConversationKey, std::optional<std::string>) override { unused(); }
  support::Task<std::vector<UnacceptedInput>> unacceptedInputs() override { unused(); }
  support::Task<void> saveUnacceptedInput(UnacceptedInput) override { unused(); }
  support::Task<void> removeUnacceptedInput(std::string) override { unused(); }
  support::Task<std::vector<domain::QueuedInput>> queuedInputs(std::optional<domain::ConversationKey>) override {
    unused();
  }
  support::Task<std::optional<domain::QueuedInput>> retryQueuedInput(std::string, domain::ConversationKey) override {
    unused();
  }
  support::Task<void> acceptQueuedInput(domain::QueuedInput, std::optional<std::string>) override { unused(); }
  support::Task<void> saveQueuedInput(domain::QueuedInput) override { unused(); }
  support::Task<void> removeQueuedInput(std::string, domain::ConversationKey) override { unused(); }
  support::Task<std::optional<ComposerDraft>> recallPlainWaitingInput(std::string, ComposerDraft) override {
    unused();
  }
  support::Task<std::optional<ComposerDraft>> recallWaitingInput(std::string, domain::ConversationKey) override {
    unused();
  }
  support::Task<std::vector<PendingCommandRecord>> pendingCommands(std::optional<domain::ConversationKey>) override {
    unused();
  }
  support::Task<void> recordPending(PendingCommandRecord) override { unused(); }
  support::Task<void> commitSendWriteAhead(domain::QueuedInput, PendingCommandRecord, domain::ChatMessage) override {
    unused();
  }
  support::Task<void> removeLocalMessage(std::string, domain::ConversationKey) override { unused(); }
  support::Task<void> upsertLocalMessage(domain::ChatMessage, std::string) override { unused(); }
  support::Task<void> resolvePending(std::string) override { unused(); }
  support::Task<std::vector<ConversationSearchHit>> search(std::string, std::optional<std::string>) override {
    unused();
  }
  support::Task<std::vector<MessageHit>> searchMessages(domain::ConversationKey, std::string, std::int64_t) override {
    unused();
  }
  support::Task<TranscriptExport> exportTranscript(domain::ConversationKey) override { unused(); }

 private:
  // Being [[noreturn]], it lets overrides with a result end without a return. Those overrides
  // contain no co_await or co_return, so they are plain functions and throw at the call itself,
  // not when a task is awaited.
  [[noreturn]] static void unused() { throw std::logic_error("not used by the coordinators"); }

  // Logs first, then waits, then fails, so a test sees in `writes` that a write has begun while it
  // is still held, and failed writes are logged too.
  support::Task<void> write(std::string label) {
    writes.push_back(label);
    // Read once as the write starts: clearing the flag later does not let go of writes already
    // waiting.
    if (holdWrites) {
      // Shared by the queue and this coroutine, so the switch outlives its removal from the queue
      // in release().
      auto hold = std::make_shared<Switch>();
      held.push_back(hold);
      co_await hold->wait();
    }
    // Looked up after the wait, so a test can still change the outcome of a write while it is
    // held.
    if (failing.contains(label)) throw std::runtime_error("disk full");
  }
};

}  // namespace varn::session::fake_session_store
