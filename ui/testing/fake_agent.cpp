/*
 * Plays a scripted agent behind the fake host, writing every step of its conversations into the
 * thread store as change values. A delivered text starts a coroutine on the main executor, and the
 * turn's number picks the script: a streamed reply, a run of reads that ends in two questions, or
 * a send that stays unconfirmed. Answers carry the asking turn on from a second entry point, and a
 * resync writes the whole history again under a new epoch. These paths share one record per host
 * and agent pair, so that record must be up to date before a write suspends.
 */
#include "ui/testing/fake_agent.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "domain/history_replacement.h"
#include "domain/synchronization_issue.h"
#include "domain/tolm_change.h"
#include "ui/testing/host_thread_store.h"

namespace varn::ui::testing {

namespace {

using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
namespace change = domain::change;

std::string streamedText(int lines) {
  std::string content;
  for (int line = 1; line <= lines; ++line) {
    if (line > 1) content += "\n\n";
    content += "Line " + std::to_string(line) +
               " of the streamed reply, long enough to wrap across the width of the conversation.";
  }
  return content;
}

// The call is already done when it is first written, so a read has no running state to follow up
// with a later write.
MessagePart read(std::string callID, std::string path) {
  domain::ToolCallPart call(std::move(callID), "read", "", "", std::move(path), domain::ToolCallState::done,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  return MessagePart::toolCall(std::move(call));
}

// Built outside the turns' coroutines: g++ 12 refuses braced lists of texts
// inside one.
std::vector<std::string> readPaths() { return {"ci/runner_a.yml", "ci/runner_b.yml", "ci/runner_c.yml"}; }

// Only the id, the agent and the time vary. `resume` relies on this to build the same request
// again from an id and a date.
domain::PermissionRequest runRequest(std::string id, std::string agentID, support::Date at) {
  domain::PermissionRequest run;
  run.id = std::move(id);
  run.agentID = std::move(agentID);
  run.title = "Run the test suite";
  run.detailText = "The agent wants to run the tests on each runner.";
  run.commandPreview = "make test";
  run.actions = {{"allow", "Allow once", domain::PermissionActionStyle::approve},
                 {"deny", "Deny", domain::PermissionActionStyle::deny}};
  run.kind = domain::PermissionKind::tool;
  run.createdAt = at;
  return run;
}

// Offers a question with options in place of the actions that the run request carries. Its content
// is fixed too, so `resume` can rebuild it in full.
domain::PermissionRequest choiceRequest(std::string id, std::string agentID, support::Date at) {
  domain::PermissionRequest choice;
  choice.id = std::move(id);
  choice.agentID = std::move(agentID);
  choice.title = "Where to run";
  choice.kind = domain::PermissionKind::question;
  choice.createdAt = at;
  domain::PermissionQuestion where;
  where.id = "runner";
  where.header = "Runner";
  where.prompt = "Where should the tests run?";
  where.options = {{"Local", "On this machine"}, {"CI", "On the shared runners"}};
  choice.questions = std::vector{where};
  return choice;
}

// The changes the turns write, made outside their frames for the same reason.
domain::TolmChange upserted(const ChatMessage& message) {
  return change::MessagesUpserted{{message}, domain::MessageSource::live};
}
// The issue names the send the host never confirmed, so that it stands
// above that message's row.
domain::TolmChange staleRead(const std::string& agentID, const std::string& messageID) {
  return change::SyncIssuesChanged{{domain::SynchronizationIssue{agentID, messageID, domain::TranscriptSyncError::staleRead}}};
}
// Carries an empty list of issues. The coroutines also use it as the starting value of `written`,
// which they overwrite before the first write, so it reaches the store only at the end of a
// resync.
domain::TolmChange inSync() { return change::SyncIssuesChanged{}; }
// Both requests travel in one change, so the store gets them together and not one after the other.
domain::TolmChange asking(const domain::PermissionRequest& first, const domain::PermissionRequest& second) {
  return change::PermissionsAdded{{first, second}};
}
domain::TolmChange resolved(const std::string& requestID) { return change::PermissionsResolved{{requestID}}; }

}  // namespace

// The agent's side of one conversation. The map and each running coroutine hold it through a
// shared pointer, so a coroutine's reference to it stays valid across its suspensions.
struct FakeAgent::Conversation {
  std::string hostID;
  std::string agentID;
  int epoch = 1;
  std::int64_t position = 0;  // the last one given in the epoch
  // Also counts the sends that stayed unconfirmed, since the number is taken before the turn knows
  // whether the host is in reach.
  int turns = 0;              // turns started
  // Numbers the ids of the device's local messages, such as "local-a-3" for agent "a".
  int sent = 0;
  // Stays true while a turn waits for answers, and falls only after the completed turn is written.
  bool busy = false;
  // Set by the third turn, or by `resume` when it finds a leftover local message. Until a resync
  // clears it, each new send stays unconfirmed as well.
  bool offline = false;
  // What the host holds of the conversation (its messages in order, its
  // turns), read again by a resync.
  std::vector<ChatMessage> transcript;
  std::vector<domain::ChatTurn> turnRecords;
  // The send the host never confirmed, while it was out of reach.
  std::optional<std::string> unconfirmedLocalID;
  std::optional<std::string> unconfirmedText;
  // The turn that waits for the user's answers, and those still open.
  std::optional<domain::ChatTurn> waiting;
  // Ids are erased as answers arrive. The waiting turn ends with the answer that empties the set.
  std::set<std::string> open;
  // The requests it asked, as it sent them (the store keeps no questions).
  std::vector<domain::PermissionRequest> asked;

  // The scope of each position given in the epoch: "live-1" at first, "live-2" after one resync.
  // `resume` parses this form to find the epoch again.
  std::string scope() const { return "live-" + std::to_string(epoch); }
  // The two request ids depend on the agent alone, so `resume` and `answered` can tell which
  // request they have by comparing ids.
  std::string runRequest() const { return agentID + "-run-tests"; }
  std::string choiceRequest() const { return agentID + "-choice"; }

  // Takes the next position and builds a finished message from it, but does not store it: the
  // caller passes it to `keep` and writes it. For agent "a" in epoch 2 at position 4, the next
  // message is "a-2-5". With the epoch in the id, positions can start again at 1 after a resync
  // without repeating an earlier id.
  ChatMessage message(MessageRole role, const std::string& turnID, std::vector<MessagePart> parts,
                      support::Date now, std::optional<domain::AgentMessagePhase> phase = std::nullopt) {
    ChatMessage m;
    ++position;
    m.id = agentID + "-" + std::to_string(epoch) + "-" + std::to_string(position);
    m.agentID = agentID;
    m.role = role;
    m.turnID = turnID;
    m.parts = std::move(parts);
    m.state = domain::MessageState::done;
    m.createdAt = now;
    m.position = domain::TranscriptCoordinate{scope(), position};
    m.agentPhase = phase;
    return m;
  }
  // Replaces the message with the same id in its place, or appends it. The order is that of the
  // first keep, which is the order a resync reads the messages in.
  void keep(const ChatMessage& message) {
    const auto held = std::find_if(transcript.begin(), transcript.end(),
                                   [&](const ChatMessage& each) { return each.id == message.id; });
    if (held == transcript.end()) {
      transcript.push_back(message);
    } else {
      *held = message;
    }
  }
  // The same rule for turns: a turn kept as active and later as completed stays one record, at its
  // first place.
  void keep(const domain::ChatTurn& turn) {
    const auto held = std::find_if(turnRecords.begin(), turnRecords.end(),
                                   [&](const domain::ChatTurn& each) { return each.id == turn.id; });
    if (held == turnRecords.end()) {
      turnRecords.push_back(turn);
    } else {
      *held = turn;
    }
  }
};

FakeAgent::FakeAgent(HostThreadStore& store, std::shared_ptr<support::Clock> clock, support::Executor main)
    : store_(store), clock_(std::move(clock)), main_(std::move(main)) {}

// Ends the turns before any member is destroyed. Their coroutines capture `this` and use the store
// and the clock, so this must not depend on the order in which the members are declared.
FakeAgent::~FakeAgent() { turns_.clear(); }

// Finds the record or creates an empty one. Callers that go on to use `conversations_.at` count on
// the entry existing after this call.
FakeAgent::Conversation& FakeAgent::conversation(const std::string& hostID, const std::string& agentID) {
  std::shared_ptr<Conversation>& held = conversations_[{hostID, agentID}];
  if (!held) {
    held = std::make_shared<Conversation>();
    held->hostID = hostID;
    held->agentID = agentID;
  }
  return *held;
}

// Returns a copy, and an empty list for an unknown conversation, without creating a record.
// Requests already answered stay in the list.
std::vector<domain::PermissionRequest> FakeAgent::asked(const std::string& hostID, const std::string& agentID) const {
  const auto found = conversations_.find({hostID, agentID});
  return found == conversations_.end() ? std::vector<domain::PermissionRequest>{} : found->second->asked;
}

namespace {

// The number after `prefix` in `text`, when `text` is `prefix` and digits.
std::optional<int> numberAfter(std::string_view text, std::string_view prefix) {
  // A bare prefix is no number: "live-" gives nothing, while "live-12" gives 12.
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
  int number = 0;
  for (const char c : text.substr(prefix.size())) {
    // The limit is tested before the next digit is added. At most 100000000 gets through, which
    // grows to 1000000009 at the largest and still fits a 32-bit int. Any character but a digit,
    // as in "a-turn-working" after "a-turn-", also gives nothing.
    if (c < '0' || c > '9' || number > 100000000) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

// Rebuilds the agent's record from stored messages, turns and open requests, so that later sends,
// answers and resyncs go on from there. The counters end at the highest number found, which keeps
// new ids from repeating the stored ones.
void FakeAgent::resume(const std::string& hostID, const std::string& agentID, const std::vector<ChatMessage>& messages,
                       const std::vector<domain::ChatTurn>& turns, const std::vector<domain::PermissionRequest>& open) {
  Conversation& c = conversation(hostID, agentID);
  // The agent's own messages stand in its epochs' scopes ("live-<n>").
  for (const ChatMessage& message : messages) {
    if (message.agentID != agentID || !message.position) continue;
    if (const auto epoch = numberAfter(message.position->scope, "live-")) c.epoch = std::max(c.epoch, *epoch);
  }
  // A second pass, because `scope()` is settled only once the highest epoch is known. With
  // messages in "live-1" and "live-2", only those of "live-2" form the transcript, and the next
  // position follows the highest of them.
  c.transcript.clear();
  for (const ChatMessage& message : messages) {
    if (message.agentID == agentID && message.position && message.position->scope == c.scope()) {
      c.position = std::max(c.position, message.position->value);
      c.transcript.push_back(message);
    }
    // A send the host never confirmed is still the device's.
    if (const auto sent = numberAfter(message.id, "local-" + agentID + "-")) {
      // After "local-a-3" the next send becomes "local-a-4". The id and the text are both needed:
      // a resync retracts the message by its id and writes the text again as the host's own.
      c.sent = std::max(c.sent, *sent);
      c.offline = true;
      c.unconfirmedLocalID = message.id;
      for (const MessagePart& part : message.parts) {
        if (const domain::TextPart* text = part.asText()) c.unconfirmedText = text->content;
      }
    }
  }
  c.turnRecords.clear();
  for (const domain::ChatTurn& turn : turns) {
    if (turn.agentID != agentID) continue;
    c.turnRecords.push_back(turn);
    const auto number = numberAfter(turn.id, agentID + "-turn-");
    // A turn without a number, such as the one `workOn` leaves active, does not move the count. It
    // still makes the agent busy, but it asked nothing and so waits for nothing.
    if (number) c.turns = std::max(c.turns, *number);
    if (turn.status == domain::TurnStatus::active) c.busy = true;
    if (!number || turn.status != domain::TurnStatus::active) continue;
    // The turn that asked waits for the answers still open.
    for (const domain::PermissionRequest& request : open) {
      if (request.agentID != agentID) continue;
      // Requests are recognised by id and built anew with their stored time. One already answered
      // is not among the open ones, so it is not waited for: if only the choice is left, its
      // answer alone ends the turn.
      if (request.id == c.runRequest()) c.asked.push_back(runRequest(request.id, agentID, request.createdAt));
      if (request.id == c.choiceRequest()) c.asked.push_back(choiceRequest(request.id, agentID, request.createdAt));
    }
    for (const domain::PermissionRequest& asked : c.asked) c.open.insert(asked.id);
    if (!c.open.empty()) c.waiting = turn;
  }
}

// An unknown conversation counts as idle, and asking does not create a record for it.
bool FakeAgent::busy(const std::string& hostID, const std::string& agentID) const {
  const auto found = conversations_.find({hostID, agentID});
  return found != conversations_.end() && found->second->busy;
}

void FakeAgent::delivered(const std::string& hostID, const std::string& agentID, const std::string& text) {
  // Called for its effect: it makes sure the entry exists, as the `at` in the capture below would
  // throw without it.
  conversation(hostID, agentID);
  // Finished tasks are dropped here, when a new one is about to join, so the list does not grow
  // with each send. Running ones stay, since the list owns them.
  std::erase_if(turns_, [](const support::ScopedTask<void>& task) { return task.isDone(); });
  turns_.emplace_back(support::spawn(main_, [this, held = conversations_.at({hostID, agentID}), text]() -> support::Task<void> {
    co_await turn(held, text);
  }));
}

// Plays one delivered send from start to end. The record and the text are taken by value, so they
// live in the coroutine's frame and outlast the caller's arguments.
support::Task<void> FakeAgent::turn(std::shared_ptr<Conversation> held, std::string text) {
  Conversation& c = *held;
  const std::string host = c.hostID;
  // Each change is written from a named value: g++ 12 destroys a temporary
  // of a co_await's expression twice.
  domain::TolmChange written = inSync();
  // The send's write-ahead: the user's message as the device has it.
  ChatMessage local;
  local.id = "local-" + c.agentID + "-" + std::to_string(++c.sent);
  local.agentID = c.agentID;
  local.role = MessageRole::user;
  local.parts = {MessagePart::text(text)};
  local.state = domain::MessageState::done;
  local.createdAt = clock_->now();
  written = upserted(local);
  co_await store_.ingest(written, host);

  const int number = ++c.turns;
  // Turns 1 and 2 reach the host and turn 3 does not. The number is used up all the same, so the
  // first send after a resync is turn 4 and gets a streamed reply.
  if (number == 3 || c.offline) {
    // Out of reach: the send stays the device's until the transcript is read again.
    c.offline = true;
    c.unconfirmedLocalID = local.id;
    c.unconfirmedText = text;
    // Returns without a turn record, a host copy or a busy agent: the local message and the issue
    // are all the store gets.
    written = staleRead(c.agentID, local.id);
    co_await store_.ingest(written, host);
    co_return;
  }
  c.busy = true;
  domain::ChatTurn turn;
  turn.id = c.agentID + "-turn-" + std::to_string(number);
  turn.agentID = c.agentID;
  turn.status = domain::TurnStatus::active;
  turn.startedAt = clock_->now();
  // Turns are versioned by their own number, apart from the positions that messages count.
  turn.version = domain::TranscriptCoordinate{c.scope(), number};
  // The host's copy takes the local message's place.
  const ChatMessage copy = c.message(MessageRole::user, turn.id, {MessagePart::text(text)}, clock_->now());
  c.keep(copy);
  // The local message goes before the copy comes, so the store never holds the same text twice.
  written = change::LocalMessageRetracted{local.id, c.agentID};
  co_await store_.ingest(written, host);
  written = upserted(copy);
  co_await store_.ingest(written, host);
  c.keep(turn);
  written = change::TurnChanged{turn};
  co_await store_.ingest(written, host);
  co_await clock_->sleep(kBeat);

  if (number == 2) {
    // Three reads in a row, then the agent asks and waits.
    const std::vector<std::string> paths = readPaths();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Each read is a message of its own with its own position, written a beat after the one
      // before. The call ids run from "-read-1" to "-read-3" after the agent's id.
      const ChatMessage reading =
          c.message(MessageRole::agent, turn.id, {read(c.agentID + "-read-" + std::to_string(i + 1), paths[i])},
                    clock_->now(), domain::AgentMessagePhase::commentary);
      c.keep(reading);
      written = upserted(reading);
      co_await store_.ingest(written, host);
      co_await clock_->sleep(kBeat);
    }
    domain::PermissionRequest run = runRequest(c.runRequest(), c.agentID, clock_->now());
    // One second later than the run request, so the two have distinct times in the order they are
    // asked.
    domain::PermissionRequest choice = choiceRequest(c.choiceRequest(), c.agentID, clock_->now().addingSeconds(1));
    // The waiting state is set before the requests are written. An answer may come as soon as the
    // store shows them, and `answered` would not carry the turn on if it found the set empty.
    c.open = {run.id, choice.id};
    c.asked = {run, choice};
    c.waiting = turn;
    written = asking(run, choice);
    co_await store_.ingest(written, host);
    co_return;  // the answers go on (`answered`)
  }

  // The reply streams in, a line a beat.
  ChatMessage reply = c.message(MessageRole::agent, turn.id, {MessagePart::text(streamedText(1))}, clock_->now(),
                                domain::AgentMessagePhase::finalAnswer);
  // The message is made once, outside the loop, so each write has the same id and position and
  // updates one reply instead of adding more.
  reply.state = domain::MessageState::streaming;
  for (int line = 1; line <= kStreamedLines; ++line) {
    reply.parts = {MessagePart::text(streamedText(line))};
    // The last line and the done state go out in the same write, and no beat follows it.
    if (line == kStreamedLines) reply.state = domain::MessageState::done;
    written = upserted(reply);
    co_await store_.ingest(written, host);
    if (line < kStreamedLines) co_await clock_->sleep(kBeat);
  }
  c.keep(reply);
  // The turn completes after its reply is in the store, so the message it names as final is
  // already there.
  turn.status = domain::TurnStatus::completed;
  turn.endedAt = clock_->now();
  turn.finalReplyMessageID = reply.id;
  c.keep(turn);
  written = change::TurnChanged{turn};
  co_await store_.ingest(written, host);
  // Cleared after the last write, so a caller that sees the agent idle finds the completed turn in
  // the store.
  c.busy = false;
}

// Sets up a conversation in mid-work: one ended turn with a helper, then an active turn that no
// step here finishes. The agent therefore stays busy. Neither turn has a number in its id or moves
// the count, so the next delivered text still plays turn 1.
support::Task<void> FakeAgent::workOn(std::string hostID, std::string agentID, std::string text) {
  conversation(hostID, agentID);
  // Held for the writes: the agent's map may change meanwhile.
  const std::shared_ptr<Conversation> held = conversations_.at({hostID, agentID});
  Conversation& c = *held;
  c.busy = true;
  // The turn before, ended: the agent had a helper read the cache's setup,
  // and the helper's own transcript is the host's under the helper's id.
  domain::ChatTurn helped;
  helped.id = agentID + "-turn-helped";
  helped.agentID = agentID;
  helped.status = domain::TurnStatus::completed;
  helped.startedAt = clock_->now();
  helped.endedAt = clock_->now();
  // Version 0 puts this turn before the working one, which gets version 1 in the same scope.
  helped.version = domain::TranscriptCoordinate{c.scope(), 0};
  const std::string helper = agentID + "-helper";
  const ChatMessage dispatch = c.message(
      MessageRole::agent, helped.id,
      {MessagePart::text("A helper reads how the cache is set up."),
       MessagePart::subagent(domain::SubagentRef{helper, "Ada", domain::SubagentTerminal::completed,
                                                 domain::SubagentRef::NameSource::nickname})},
      clock_->now(), domain::AgentMessagePhase::finalAnswer);
  helped.finalReplyMessageID = dispatch.id;
  c.keep(dispatch);
  c.keep(helped);
  // The helper's messages go to the store only and not into this agent's transcript, so a resync
  // of the agent does not read them again.
  std::vector<ChatMessage> helperTranscript;
  int line = 0;
  for (const char* said : {"The cache keeps its entries for thirty days.", "Nothing evicts them sooner."}) {
    ChatMessage m;
    m.id = helper + "-" + std::to_string(++line);
    m.agentID = helper;
    m.role = MessageRole::agent;
    m.parts = {MessagePart::text(said)};
    m.state = domain::MessageState::done;
    m.createdAt = clock_->now();
    m.position = domain::TranscriptCoordinate{"live-1", line};
    helperTranscript.push_back(std::move(m));
  }
  domain::TolmChange written = upserted(dispatch);
  co_await store_.ingest(written, hostID);
  written = change::MessagesUpserted{helperTranscript, domain::MessageSource::live};
  co_await store_.ingest(written, hostID);
  written = change::TurnChanged{helped};
  co_await store_.ingest(written, hostID);

  domain::ChatTurn turn;
  turn.id = agentID + "-turn-working";
  turn.agentID = agentID;
  turn.status = domain::TurnStatus::active;
  turn.startedAt = clock_->now();
  turn.version = domain::TranscriptCoordinate{c.scope(), 1};
  const ChatMessage copy = c.message(MessageRole::user, turn.id, {MessagePart::text(text)}, clock_->now());
  c.keep(copy);
  c.keep(turn);
  written = upserted(copy);
  co_await store_.ingest(written, hostID);
  written = change::TurnChanged{turn};
  co_await store_.ingest(written, hostID);
}

// Resolves a request and, when a turn waits for it, writes the agent's next message. The two
// answers may come in either order; the one that empties the open set completes the turn.
void FakeAgent::answered(const std::string& hostID, const std::string& agentID, const std::string& requestID) {
  Conversation& c = conversation(hostID, agentID);
  // Every answered request leaves the host's open ones; one the agent's
  // turn waits for lets the turn go on.
  const bool continues = c.waiting && c.open.erase(requestID) > 0;
  // Both flags are settled here, before the task starts. With both requests open, the first answer
  // gives continues without last and the second gives both. A repeated answer erases nothing, so
  // it only writes the resolution again.
  const bool last = continues && c.open.empty();
  std::erase_if(turns_, [](const support::ScopedTask<void>& task) { return task.isDone(); });
  turns_.emplace_back(support::spawn(
      main_, [this, held = conversations_.at({hostID, agentID}), requestID, continues, last]() -> support::Task<void> {
        Conversation& c = *held;
        const std::string host = c.hostID;
        domain::TolmChange written = resolved(requestID);
        co_await store_.ingest(written, host);
        if (!continues) co_return;
        domain::ChatTurn turn = *c.waiting;
        if (requestID == c.runRequest()) {
          const ChatMessage progress =
              c.message(MessageRole::agent, turn.id, {MessagePart::text("The tests run on every runner now.")},
                        clock_->now(), domain::AgentMessagePhase::commentary);
          c.keep(progress);
          written = upserted(progress);
          co_await store_.ingest(written, host);
        } else {
          const ChatMessage reply = c.message(
              MessageRole::agent, turn.id,
              {MessagePart::text("All three runners set the same timeout, so none of them hides the race.")},
              clock_->now(), domain::AgentMessagePhase::finalAnswer);
          c.keep(reply);
          written = upserted(reply);
          co_await store_.ingest(written, host);
          turn.finalReplyMessageID = reply.id;
          // Stored back so that the reply's id outlives this task. If the choice is answered
          // first, the run request's answer completes the turn later and takes the id from here.
          c.waiting = turn;
        }
        if (!last) co_return;
        // Read again because the copy made above may be older than a change another answer made
        // during the writes.
        turn = *c.waiting;
        turn.status = domain::TurnStatus::completed;
        turn.endedAt = clock_->now();
        c.waiting.reset();
        c.keep(turn);
        written = change::TurnChanged{turn};
        co_await store_.ingest(written, host);
        c.busy = false;
      }));
}

// Replaces the stored history with the agent's own copy under a new epoch, and turns an
// unconfirmed send into a completed turn. Nothing suspends before the record is fully updated, and
// the store is written after that. A conversation without a record is left alone.
support::Task<void> FakeAgent::resync(std::string hostID, std::string agentID) {
  const std::shared_ptr<Conversation> held = conversations_.contains({hostID, agentID}) ? conversations_.at({hostID, agentID}) : nullptr;
  if (!held) co_return;
  Conversation& c = *held;
  domain::TolmChange written = inSync();
  domain::TranscriptHistoryReplacement replacement;
  replacement.agentID = agentID;
  // Must be read before the epoch goes up: the retired scope is "live-1" and the new one "live-2".
  replacement.retiredEpoch = c.scope();
  ++c.epoch;
  c.position = 0;
  replacement.epoch = c.scope();
  // Every message as the host holds it now, under the new epoch.
  std::vector<ChatMessage> reread;
  for (const ChatMessage& message : c.transcript) {
    // Messages are numbered from 1 again: "a-1-1" and "a-1-2" come back as "a-2-1" and "a-2-2".
    // The author's role, parts, time and phase carry over, and the turn ids stay as they were.
    ChatMessage again = c.message(message.role, message.turnID.value_or(""), message.parts, message.createdAt,
                                  message.agentPhase);
    reread.push_back(std::move(again));
  }
  std::vector<domain::ChatTurn> turns;
  std::int64_t version = 0;
  for (domain::ChatTurn turn : c.turnRecords) {
    // Turns get versions 1, 2, 3 and so on in the new scope, in the order they were first kept.
    turn.version = domain::TranscriptCoordinate{c.scope(), ++version};
    if (turn.finalReplyMessageID) {
      // The reply was re-read under another id.
      const auto old = std::find_if(c.transcript.begin(), c.transcript.end(),
                                    [&](const ChatMessage& m) { return m.id == *turn.finalReplyMessageID; });
      if (old != c.transcript.end()) {
        // `reread` matches the old transcript index for index, so the old reply's place gives its
        // new id. This needs `c.transcript` to stay untouched until the turns are done.
        turn.finalReplyMessageID = reread[static_cast<std::size_t>(old - c.transcript.begin())].id;
      }
    }
    turns.push_back(std::move(turn));
  }
  // Taking the values also clears them, so a second resync does not write the same send again.
  const std::optional<std::string> local = std::exchange(c.unconfirmedLocalID, std::nullopt);
  if (const std::optional<std::string> text = std::exchange(c.unconfirmedText, std::nullopt)) {
    domain::ChatTurn turn;
    turn.id = agentID + "-turn-" + std::to_string(c.turns);
    turn.agentID = agentID;
    turn.status = domain::TurnStatus::completed;
    turn.startedAt = clock_->now();
    turn.endedAt = clock_->now().addingSeconds(2);
    turn.version = domain::TranscriptCoordinate{c.scope(), ++version};
    reread.push_back(c.message(MessageRole::user, turn.id, {MessagePart::text(*text)}, clock_->now()));
    reread.push_back(c.message(MessageRole::agent, turn.id,
                               {MessagePart::text("Back in sync: nothing was lost while the host was away.")},
                               clock_->now(), domain::AgentMessagePhase::finalAnswer));
    turn.finalReplyMessageID = reread.back().id;
    turns.push_back(std::move(turn));
  }
  // Copied into the record before the moves below leave these lists without their contents.
  c.transcript = reread;
  c.turnRecords = turns;
  c.offline = false;
  replacement.messages = std::move(reread);
  replacement.turns = std::move(turns);
  written = change::HistoryReplaced{std::move(replacement)};
  co_await store_.ingest(written, hostID);
  // Here the local message goes after the new history is in, so the user's text does not vanish
  // from the store in between.
  if (local) {
    written = change::LocalMessageRetracted{*local, agentID};
    co_await store_.ingest(written, hostID);
  }
  written = inSync();
  co_await store_.ingest(written, hostID);
}

}  // namespace varn::ui::testing
