/*
 * Drives a FakeTolmHost through its public calls and checks the receipts, errors, connection
 * states, event streams and snapshots it answers with. Every test builds at least one Scenario,
 * which owns the io_context, a ManualClock and the host. Host calls are mostly wrapped in
 * coroutines that move only when the test pumps that context or asks for a finished value, and
 * pauses end only when the test advances the clock. Events pushed into the host go two ways, into
 * the streams of current subscribers and into the held snapshot, and the tests check both.
 */
#include "host-testing/fake_tolm_host.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "domain/tests/transcript_builders.h"
#include "support/tests/async_test_support.h"
#include "support/tests/expect_raises.h"

namespace varn::host_testing {
namespace fake_tolm_host_test {

using namespace std::chrono_literals;
using namespace testing;
using support::ManualClock;
using support::spawn;
using support::Task;
using support::testing::endedByCancellation;
using support::testing::finishedValue;
using support::testing::pump;

// The host id matches the descriptor that Scenario gives the fake, and the fixed date keeps two
// agents built from the same id and title equal, so whole snapshots can be compared.
AgentSummary agent(std::string id, std::string title = "Agent") {
  AgentSummary summary;
  summary.id = std::move(id);
  summary.hostID = "h1";
  summary.title = std::move(title);
  summary.updatedAt = support::Date{10};
  return summary;
}

PermissionRequest request(std::string id) {
  PermissionRequest r;
  r.id = std::move(id);
  r.agentID = "a1";
  r.title = "Allow?";
  return r;
}

// The default turn id is the one the TurnChanged events below carry, so these messages are settled
// when that turn ends.
ChatMessage streaming(std::string id, std::vector<MessagePart> parts, std::string turnID = "t1") {
  ChatMessage m = message(std::move(id));
  m.state = MessageState::streaming;
  m.turnID = std::move(turnID);
  m.parts = std::move(parts);
  return m;
}

// Members are destroyed in reverse order, so the host and clock go before the io_context. The
// clock starts at 1000, which is the date the built-in receipts are expected to carry.
struct Scenario {
  boost::asio::io_context ioc;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(support::Date{1000});
  std::shared_ptr<FakeTolmHost> host;

  // Everything is optional: a plain Scenario has an empty snapshot, no uploader and no wait before
  // snapshot reads.
  explicit Scenario(TolmSnapshot snapshot = {}, FakeTolmHost::AttachmentUploader uploader = {},
                    FakeTolmHost::BeforeSnapshotRead before = {}) {
    // The factory takes the snapshot hook before the uploader, the reverse of this constructor's
    // own parameter order.
    host = FakeTolmHost::make({"h1", "Fake", pairing::TerminalOnly{}, false}, std::move(snapshot), std::move(before),
                              std::move(uploader), HostCapabilities::structuredPermissions, clock);
  }

  // Bodies usually capture test locals by reference, so those locals must live until the returned
  // task has finished or been cancelled.
  template <class F>
  auto run(F body) {
    return spawn(ioc.get_executor(), std::move(body));
  }

  // The next `count` events of a stream, which must be there already.
  std::vector<SyncEvent> take(support::AsyncStream<SyncEvent>& stream, std::size_t count) {
    // Capturing the stream by reference works because the task is driven to its end before take
    // returns. A stream that ends early gives a shorter vector, so the caller's comparison fails
    // instead of reading past the end.
    auto reader = run([&stream, count]() -> Task<std::vector<SyncEvent>> {
      std::vector<SyncEvent> out;
      while (out.size() < count) {
        auto next = co_await stream.next();
        if (!next) break;
        out.push_back(std::move(*next));
      }
      co_return out;
    });
    return finishedValue(ioc, reader);
  }

  // Nothing is buffered: the next event is a marker pushed now.
  bool nothingBuffered(support::AsyncStream<SyncEvent>& stream) {
    // Streams deliver in order, so an older buffered event would come out ahead of the marker and
    // make the comparison false. When nothing was waiting, the marker is consumed again here and
    // the stream is left empty. Any other open stream also receives the marker.
    const SyncEvent marker = sync_event::SequenceAdvanced{"marker"};
    host->push(marker);
    return take(stream, 1) == std::vector<SyncEvent>{marker};
  }
};

TEST(FakeTolmHost, CommandHandlerAnswersAlone) {
  Scenario s;
  std::vector<std::int64_t> ordinals;
  bool observed = false;
  // The error, the observer and the receipt override are all set so that the test can show a
  // command handler bypasses them: the error is not thrown, the flag stays false and the receipt
  // says rejected, not stale.
  s.host->setCommandError(std::make_exception_ptr(std::runtime_error("not thrown")));
  s.host->setOnCommand([&](const DomainCommand&, ReceiptState) { observed = true; });
  s.host->setReceiptOverride("send-a1", ReceiptState::stale);
  s.host->setCommandHandler([&](DomainCommand command, std::int64_t ordinal) -> Task<CommandReceipt> {
    ordinals.push_back(ordinal);
    co_return CommandReceipt{commandID(command), ReceiptState::rejected, support::Date{1}, std::nullopt};
  });
  auto first = s.run([&]() -> Task<CommandReceipt> {
    auto task = s.host->send(SendMessageCommand{"a1", "hi", {}, "m1"});
    co_return co_await std::move(task);
  });
  EXPECT_EQ(finishedValue(s.ioc, first).state, ReceiptState::rejected);
  auto second = s.run([&]() -> Task<CommandReceipt> {
    auto task = s.host->send(InterruptCommand{"a1"});
    co_return co_await std::move(task);
  });
  finishedValue(s.ioc, second);
  // Ordinals start at 1 and rise by one per command, whatever its kind. Commands answered by a
  // handler are still recorded, hence the count of 2.
  EXPECT_EQ(ordinals, (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(observed);
  EXPECT_EQ(s.host->recordedCommandCount(), 2);
}

TEST(FakeTolmHost, BuiltInReceipts) {
  Scenario s;
  std::vector<ReceiptState> observed;
  s.host->setOnCommand([&](const DomainCommand&, ReceiptState state) { observed.push_back(state); });
  auto plain = s.run([&]() -> Task<CommandReceipt> {
    auto task = s.host->send(InterruptCommand{"a1"});
    co_return co_await std::move(task);
  });
  const auto receipt = finishedValue(s.ioc, plain);
  // With nothing configured the command is accepted, its id is built from the agent id, and both
  // dates are read from the manual clock, which still stands at 1000.
  EXPECT_EQ(receipt,
            (CommandReceipt{"interrupt-a1", ReceiptState::accepted, support::Date{1000}, support::Date{1000}}));

  // Overrides are keyed by command id, here built from the request id r1 and the option allow.
  // Only the state is replaced; the dates still come from the clock.
  s.host->setReceiptOverride("respond-r1-allow", ReceiptState::stale);
  auto overridden = s.run([&]() -> Task<CommandReceipt> {
    auto task = s.host->send(RespondToPermissionCommand{"r1", "allow"});
    co_return co_await std::move(task);
  });
  EXPECT_EQ(finishedValue(s.ioc, overridden),
            (CommandReceipt{"respond-r1-allow", ReceiptState::stale, support::Date{1000}, support::Date{1000}}));
  // The observer is told the final state, so the second entry is the overridden stale and not the
  // default accepted.
  EXPECT_EQ(observed, (std::vector<ReceiptState>{ReceiptState::accepted, ReceiptState::stale}));

  // The protocol's default interrupt: the agent's interrupt command, turn id dropped.
  auto interrupt = s.run([&]() -> Task<CommandReceipt> {
    auto task = s.host->sendInterrupt("a7", "turn-3");
    co_return co_await std::move(task);
  });
  EXPECT_EQ(finishedValue(s.ioc, interrupt).commandID, "interrupt-a7");
  EXPECT_EQ(s.host->recordedCommandSnapshot().back(), DomainCommand{InterruptCommand{"a7"}});
}

TEST(FakeTolmHost, CommandDelayRunsOnTheClock) {
  Scenario s;
  auto immediate = s.run([&]() -> Task<CommandReceipt> {
    auto task = s.host->send(InterruptCommand{"a1"});
    co_return co_await std::move(task);
  });
  pump(s.ioc);
  EXPECT_TRUE(immediate.isDone());  // a zero delay does not suspend

  // This is 5 ms in nanoseconds, so the 5 ms advance below lands exactly on the end of the pause.
  s.host->setCommandDelayNanoseconds(5'000'000);
  s.host->setCommandError(std::make_exception_ptr(support::Error(TranscriptSyncError::staleRead)));
  auto delayed = s.run([&]() -> Task<CommandReceipt> {
    auto task = s.host->send(InterruptCommand{"a1"});
    co_return co_await std::move(task);
  });
  pump(s.ioc);
  EXPECT_FALSE(delayed.isDone());
  EXPECT_EQ(s.host->recordedCommandCount(), 2);  // recorded before the pause
  s.clock->advance(5ms);
  ASSERT_RAISES(TranscriptSyncError::staleRead, {
    finishedValue(s.ioc, delayed);
  }) << "the command error is thrown after the delay";

  // The delay and the command error are both still set. Cancelling during the pause must end the
  // task as cancelled, before the stored error can be thrown. The command is still counted, as the
  // third.
  auto cancelled = s.run([&]() -> Task<CommandReceipt> {
    auto task = s.host->send(InterruptCommand{"a2"});
    co_return co_await std::move(task);
  });
  pump(s.ioc);
  cancelled.cancel();
  EXPECT_TRUE(endedByCancellation(s.ioc, cancelled));
  EXPECT_EQ(s.host->recordedCommandCount(), 3);
}

TEST(FakeTolmHost, ConnectionStates) {
  Scenario s;
  std::vector<ConnectionState> seen;
  s.host->setOnStateChange([&](ConnectionState state) { seen.push_back(state); });
  // Installing an observer reports the current state at once, so the list starts with idle before
  // anything has changed.
  EXPECT_EQ(seen, std::vector<ConnectionState>{ConnectionState::idle});
  EXPECT_TRUE(s.host->onStateChange());

  // Connect normally has its own final state; this setting replaces it, so the sequence seen is
  // idle, connecting, degraded.
  s.host->setConnectEndState(ConnectionState::degraded);
  auto connecting = s.run([&]() -> Task<void> {
    auto task = s.host->connect();
    co_await std::move(task);
  });
  // The pump lets connect announce the connecting state and reach its pause before the clock is
  // moved.
  pump(s.ioc);
  EXPECT_EQ(s.host->state(), ConnectionState::connecting);
  s.clock->advance(FakeTolmHost::kConnectPause);
  finishedValue(s.ioc, connecting);
  EXPECT_EQ(seen, (std::vector<ConnectionState>{ConnectionState::idle, ConnectionState::connecting,
                                                ConnectionState::degraded}));

  // Clearing the end state makes no difference to a cancelled attempt: the host stays in
  // connecting, with no step back to the earlier state.
  s.host->setConnectEndState(std::nullopt);
  auto cancelled = s.run([&]() -> Task<void> {
    auto task = s.host->connect();
    co_await std::move(task);
  });
  pump(s.ioc);
  cancelled.cancel();
  EXPECT_TRUE(endedByCancellation(s.ioc, cancelled));
  EXPECT_EQ(s.host->state(), ConnectionState::connecting);

  s.host->setState(ConnectionState::idle);  // no transition rule applies
  EXPECT_EQ(seen.back(), ConnectionState::idle);
  // An empty function removes the observer. The change to online is therefore not recorded and the
  // last state seen remains idle.
  s.host->setOnStateChange({});
  s.host->setState(ConnectionState::online);
  EXPECT_EQ(seen.back(), ConnectionState::idle);
}

TEST(FakeTolmHost, DisconnectFinishesStreams) {
  Scenario s;
  auto first = s.host->events();
  auto second = s.host->events();
  EXPECT_EQ(s.host->subscriberCount(), 2u);
  // Pushed before the disconnect, so it is already waiting in both streams when they are finished.
  s.host->push(sync_event::AgentRemoved{"x"});
  auto disconnect = s.run([&]() -> Task<void> {
    auto task = s.host->disconnect();
    co_await std::move(task);
  });
  finishedValue(s.ioc, disconnect);
  EXPECT_EQ(s.host->state(), ConnectionState::offline);
  EXPECT_EQ(s.host->subscriberCount(), 0u);
  // Buffered events are still delivered, then the streams end.
  bool ended = false;
  auto reader = s.run([&]() -> Task<void> {
    // The first read gets the buffered event and the second gets an empty optional, which is how a
    // finished stream reports its end.
    auto event = co_await first.next();
    EXPECT_TRUE(event.has_value());
    auto after = co_await first.next();
    ended = !after.has_value();
  });
  pump(s.ioc);
  EXPECT_TRUE(ended);

  // With no subscribers the event is not kept for later ones. The stream opened next sees only y,
  // which also shows that new streams work after a disconnect.
  s.host->push(sync_event::AgentRemoved{"nobody hears this"});
  auto third = s.host->events();
  s.host->push(sync_event::AgentRemoved{"y"});
  EXPECT_EQ(s.take(third, 1), std::vector<SyncEvent>{sync_event::AgentRemoved{"y"}});
}

TEST(FakeTolmHost, DroppedStreamsUnregister) {
  Scenario s;
  {
    // The stream object is the subscription: leaving the inner scope destroys it, and the host's
    // count falls from 1 to 0 without an explicit call.
    auto stream = s.host->events();
    EXPECT_EQ(s.host->subscriberCount(), 1u);
  }
  EXPECT_EQ(s.host->subscriberCount(), 0u);
  s.host->push(sync_event::AgentRemoved{"x"});  // reaches nobody, breaks nothing
}

TEST(FakeTolmHost, PreSnapshotEventsAndSnapshots) {
  // The starting and authoritative snapshots hold different agents, a1 and a9, so each answer
  // shows which of the two was used.
  TolmSnapshot start;
  start.agents = {agent("a1")};
  Scenario s(start);
  // Subscribing before the reads matters, because events sent during a read reach only streams
  // that are already open.
  auto stream = s.host->events();
  const SyncEvent early = sync_event::SequenceAdvanced{"7"};
  s.host->setPreSnapshotEvents({early});
  TolmSnapshot authoritative;
  authoritative.agents = {agent("a9")};
  s.host->setAuthoritativeSnapshot(authoritative);

  auto boot = s.run([&]() -> Task<TolmSnapshot> {
    auto task = s.host->bootstrap();
    co_return co_await std::move(task);
  });
  EXPECT_EQ(finishedValue(s.ioc, boot), start);  // bootstrap never answers the authoritative snapshot
  auto resync = s.run([&]() -> Task<TolmSnapshot> {
    auto task = s.host->resync(SyncCursor{"c"});
    co_return co_await std::move(task);
  });
  // Resync prefers the authoritative snapshot once one is set, while the bootstrap calls before
  // and after it keep to the held one.
  EXPECT_EQ(finishedValue(s.ioc, resync), authoritative);
  auto again = s.run([&]() -> Task<TolmSnapshot> {
    auto task = s.host->bootstrap();
    co_return co_await std::move(task);
  });
  finishedValue(s.ioc, again);
  // The configured events are sent again on each successful read and are not used up: bootstrap,
  // resync and bootstrap give three copies.
  EXPECT_EQ(s.take(stream, 3), (std::vector<SyncEvent>{early, early, early}));
  EXPECT_TRUE(s.nothingBuffered(stream));
  EXPECT_EQ(s.host->snapshot(), start);  // not folded in

  // A bootstrap that fails sends no pre-snapshot events, although they are still configured; the
  // empty stream below proves it.
  s.host->setBootstrapError(std::make_exception_ptr(support::Error(TranscriptSyncError::cancelled)));
  auto failing = s.run([&]() -> Task<TolmSnapshot> {
    auto task = s.host->bootstrap();
    co_return co_await std::move(task);
  });
  EXPECT_THROW(finishedValue(s.ioc, failing), support::Error);
  EXPECT_TRUE(s.nothingBuffered(stream));
  // A resync error takes precedence over the authoritative snapshot, which is still set.
  s.host->setResyncError(std::make_exception_ptr(support::Error(TranscriptSyncError::staleRead)));
  auto failingResync = s.run([&]() -> Task<TolmSnapshot> {
    auto task = s.host->resync(std::nullopt);
    co_return co_await std::move(task);
  });
  EXPECT_THROW(finishedValue(s.ioc, failingResync), support::Error);
}

TEST(FakeTolmHost, SnapshotReadsWaitForTheScenario) {
  // The flag and the gate are declared before the Scenario because the hook stored in the host
  // refers to them, and so they outlive it.
  bool released = false;
  std::shared_ptr<ManualClock> gate = std::make_shared<ManualClock>();
  // The hook sleeps on its own clock, not the Scenario's, so only advancing the gate can let the
  // snapshot read go on.
  Scenario s({}, {}, [&]() -> Task<void> {
    co_await gate->sleep(1s);
    released = true;
  });
  auto boot = s.run([&]() -> Task<TolmSnapshot> {
    auto task = s.host->bootstrap();
    co_return co_await std::move(task);
  });
  pump(s.ioc);
  EXPECT_FALSE(boot.isDone());
  gate->advance(1s);
  finishedValue(s.ioc, boot);
  EXPECT_TRUE(released);
}

TEST(FakeTolmHost, PushFoldsEventsIntoTheSnapshot) {
  TolmSnapshot start;
  // Two agents share the id a1 on purpose, to show which one an update touches.
  start.agents = {agent("a1"), agent("a2"), agent("a1", "Twin")};
  auto subagent = MessagePart::subagent(SubagentRef{"s1", "Task", std::nullopt, SubagentRef::NameSource::taskArgument});
  auto call = MessagePart::toolCall(ToolCallPart("c1", "shell", "Run", "", std::nullopt, ToolCallState::running,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // Message m1 holds text at index 0, a tool call at 1 and a subagent at 2; the events below
  // address parts by these indexes.
  start.messages = {streaming("m1", {MessagePart::text("Hel", true), call, subagent}),
                    streaming("m2", {MessagePart::text("done text")}), message("m3")};
  // Message m3 joins the turn that will fail, so the test can show that a finished message keeps
  // its state.
  start.messages[2].turnID = "t1";  // finished already
  start.permissions = {request("p1")};
  Scenario s(start);
  auto stream = s.host->events();

  // Valid events are mixed with ones that must change nothing: a message already held, a missing
  // message or index, a part of the wrong kind, a finished message, another subagent's id. Order
  // matters, because finished messages refuse deltas and parts: the edits to m1 have to come
  // before the turn change that marks it failed.
  const std::vector<SyncEvent> events{
      sync_event::AgentChanged{agent("a1", "Renamed")},
      sync_event::AgentChanged{agent("a3")},
      sync_event::AgentRemoved{"a2"},
      sync_event::MessageAppended{message("m1")},  // already held: ignored
      sync_event::MessageAppended{message("m4")},
      sync_event::MessageDelta{"m1", 0, TextDelta::append("lo"), at("ep", 4)},
      sync_event::MessageDelta{"m1", 1, TextDelta::append("not text"), std::nullopt},
      sync_event::MessageDelta{"m1", 9, TextDelta::append("out of range"), std::nullopt},
      sync_event::MessageDelta{"m3", 0, TextDelta::append("done message"), std::nullopt},
      sync_event::MessageDelta{"missing", 0, TextDelta::append("x"), std::nullopt},
      sync_event::PartAppended{"m1", MessagePart::status("compacting")},
      sync_event::PartAppended{"m3", MessagePart::status("ignored")},
      sync_event::PartStateChanged{"m1", 1, ToolCallState::done, std::nullopt},
      sync_event::PartStateChanged{"m1", 0, ToolCallState::done, std::nullopt},
      sync_event::SubagentRefChanged{
          "m1", 2, SubagentRef{"s1", "Nick", SubagentTerminal::completed, SubagentRef::NameSource::nickname}},
      sync_event::SubagentRefChanged{"m1", 2,
                                     SubagentRef{"other", "X", std::nullopt, SubagentRef::NameSource::nickname}},
      sync_event::PermissionAdded{request("p1")},
      sync_event::PermissionAdded{request("p2")},
      sync_event::PermissionResolved{"p1"},
      sync_event::TurnChanged{ChatTurn{"t1", "a1", TurnStatus::failed, support::Date{1}, {}, {}, {}, {}}},
      sync_event::MessageStateChanged{"m4", MessageState::cancelled},
      sync_event::ResyncRequired{},
  };
  for (const auto& event : events) s.host->push(event);

  const auto held = s.host->snapshot();
  // Three agents at the start, minus a2, plus the new a3, leaves three.
  ASSERT_EQ(held.agents.size(), 3u);
  EXPECT_EQ(held.agents[0].title, "Renamed");
  EXPECT_EQ(held.agents[1].title, "Twin");  // only the first of an id is replaced
  EXPECT_EQ(held.agents[2].id, "a3");
  // Only m4 is new; the repeated m1 was not added a second time.
  ASSERT_EQ(held.messages.size(), 4u);
  const ChatMessage& m1 = held.messages[0];
  // The append joins Hel and lo. The same delta carries a version, which becomes the version of
  // the message.
  EXPECT_EQ(m1.parts[0], MessagePart::text("Hello", true));
  EXPECT_EQ(m1.version, at("ep", 4));
  // The state change aimed at index 0 found text there and was ignored, while the one for index 1
  // reached the tool call.
  EXPECT_EQ(m1.parts[1].asToolCall()->state, ToolCallState::done);
  // The later change named the subagent other at the same index. Its id does not match s1, so the
  // first update stands.
  EXPECT_EQ(*m1.parts[2].asSubagent(),
            (SubagentRef{"s1", "Nick", SubagentTerminal::completed, SubagentRef::NameSource::nickname}));
  ASSERT_EQ(m1.parts.size(), 4u);
  EXPECT_EQ(m1.parts[3], MessagePart::status("compacting"));
  EXPECT_EQ(m1.state, MessageState::failed);  // streaming in the failed turn
  EXPECT_EQ(held.messages[1].state, MessageState::failed);
  EXPECT_EQ(held.messages[2].state, MessageState::done);  // finished messages stay
  // Neither the delta nor the status part sent to the finished m3 left anything behind.
  EXPECT_EQ(held.messages[2].parts.size(), 0u);
  EXPECT_EQ(held.messages[3].state, MessageState::cancelled);
  // Request p1 was held from the start, added again and then resolved. No copy of it remains, only
  // p2.
  ASSERT_EQ(held.permissions.size(), 1u);
  EXPECT_EQ(held.permissions[0].id, "p2");
  ASSERT_EQ(held.turns.size(), 1u);

  // Every event reaches the subscriber, changed or not, in order.
  EXPECT_EQ(s.take(stream, events.size()), events);
}

TEST(FakeTolmHost, DeltaReplacesAndTurnsComplete) {
  TolmSnapshot start;
  start.messages = {streaming("m1", {MessagePart::text("old")})};
  Scenario s(start);
  // Replace swaps the whole text, giving new and not oldnew. The delta carries no version, so the
  // message stays without one.
  s.host->push(sync_event::MessageDelta{"m1", 0, TextDelta::replace("new"), std::nullopt});
  EXPECT_EQ(s.host->snapshot().messages[0].parts[0], MessagePart::text("new"));
  EXPECT_EQ(s.host->snapshot().messages[0].version, std::nullopt);
  s.host->push(sync_event::TurnChanged{ChatTurn{"t1", "a1", TurnStatus::completed, support::Date{1}, {}, {}, {}, {}}});
  EXPECT_EQ(s.host->snapshot().messages[0].state, MessageState::done);
  // A turn with a known id replaces the held entry, so there is still one turn. No order of states
  // is enforced: a completed turn may become active again.
  s.host->push(sync_event::TurnChanged{ChatTurn{"t1", "a1", TurnStatus::active, support::Date{2}, {}, {}, {}, {}}});
  EXPECT_EQ(s.host->snapshot().turns.size(), 1u);
  EXPECT_EQ(s.host->snapshot().turns[0].status, TurnStatus::active);
}

TEST(FakeTolmHost, CapabilitiesAndUploads) {
  Scenario without;
  // The base capability is the one Scenario passes in. Supplying an uploader is what adds the
  // three attachment capabilities checked further down.
  EXPECT_EQ(without.host->capabilities(), HostCapabilities::structuredPermissions);
  auto refused = without.run([&]() -> Task<std::string> {
    auto task = without.host->upload("h1", InputAttachment{});
    co_return co_await std::move(task);
  });
  ASSERT_RAISES(FakeTolmHost::UploadError::unavailable, finishedValue(without.ioc, refused));

  std::string seenHost;
  Scenario with({}, [&](std::string hostID, InputAttachment attachment) -> Task<std::string> {
    (void)attachment;
    seenHost = hostID;
    co_return "ref-1";
  });
  EXPECT_EQ(with.host->capabilities(),
            (HostCapabilities{HostCapabilities::structuredPermissions, HostCapabilities::attachmentUpload,
                              HostCapabilities::attachmentVideo, HostCapabilities::attachmentFile}));
  auto uploaded = with.run([&]() -> Task<std::string> {
    auto task = with.host->upload("h1", InputAttachment{});
    co_return co_await std::move(task);
  });
  EXPECT_EQ(finishedValue(with.ioc, uploaded), "ref-1");
  EXPECT_EQ(seenHost, "h1");
  // The host offers itself as the upload source, so the result is compared with the host's own
  // pointer. Image input has no source even when an uploader is present.
  EXPECT_EQ(with.host->attachmentUploadSource(), with.host.get());
  EXPECT_EQ(with.host->imageInputSource(), nullptr);
}

TEST(FakeTolmHost, History) {
  Scenario s;
  // The last field is the limit; the provider below must receive the same 20.
  const HistoryRequest request{"a1", std::nullopt, std::nullopt, std::nullopt, 20};
  auto none = s.run([&]() -> Task<HistoryPage> {
    auto task = s.host->history(request);
    co_return co_await std::move(task);
  });
  ASSERT_RAISES(FakeTolmHost::HistoryError::unavailable, finishedValue(s.ioc, none));
  const HistoryPage canned{{message("old")}, std::nullopt, std::nullopt, availability::Exhausted{}};
  s.host->setHistoryPage(canned);
  auto page = s.run([&]() -> Task<HistoryPage> {
    auto task = s.host->history(request);
    co_return co_await std::move(task);
  });
  EXPECT_EQ(finishedValue(s.ioc, page), canned);
  std::int64_t askedLimit = 0;
  // The canned page is still set, so this also shows that a provider takes precedence over it. An
  // issue placed in the page is returned as data and is not thrown.
  s.host->setHistoryPageProvider([&](HistoryRequest asked) -> Task<HistoryPage> {
    askedLimit = asked.limit;
    co_return HistoryPage{{}, std::nullopt, TranscriptSyncError::staleRead, availability::More{"r2"}};
  });
  auto provided = s.run([&]() -> Task<HistoryPage> {
    auto task = s.host->history(request);
    co_return co_await std::move(task);
  });
  EXPECT_EQ(finishedValue(s.ioc, provided).issue, TranscriptSyncError::staleRead);
  EXPECT_EQ(askedLimit, 20);
}

TEST(FakeTolmHost, SessionOfTheFake) {
  Scenario s;
  const auto session = HostSession::of(s.host);
  ASSERT_TRUE(session.has_value());
  // Feed and sink are views of the same host object. The casts convert its pointer to the matching
  // base type, whose address may differ from that of the host itself.
  EXPECT_EQ(session->feed.get(), static_cast<SyncFeed*>(s.host.get()));
  EXPECT_EQ(session->sink.get(), static_cast<CommandSink*>(s.host.get()));
  EXPECT_EQ(session->connection->descriptor().id, "h1");
  // A null host gives no session instead of one with empty parts.
  EXPECT_EQ(HostSession::of(nullptr), std::nullopt);
}

// Commands recorded from several threads while another reads them: every read
// goes through the lock.
TEST(FakeTolmHost, ConcurrentSendsAndReads) {
  Scenario s;
  constexpr int kPerThread = 200;
  auto sender = [&](std::string agentID) {
    // Each thread runs its own io_context, so the host is the only thing the senders share.
    boost::asio::io_context ioc;
    for (int i = 0; i < kPerThread; ++i) {
      // The agent id is captured by copy, the rest by reference.
      spawn(ioc.get_executor(), [&, agentID]() -> Task<void> {
        auto task = s.host->send(InterruptCommand{agentID});
        co_await std::move(task);
      });
    }
    // No command delay is set, so the sends need no clock and run returns once all 200 are
    // finished.
    ioc.run();
  };
  std::thread a(sender, "a");
  std::thread b(sender, "b");
  std::size_t seen = 0;
  // Reads overlap with the sends until all 400 commands have been seen. A lost command would show
  // as a loop that does not end, not as a failed check.
  while (seen < 2 * kPerThread) {
    seen = s.host->recordedCommands().size();
    EXPECT_LE(s.host->recordedCommandCount(), 2 * kPerThread);
  }
  a.join();
  b.join();
  EXPECT_EQ(s.host->recordedCommandCount(), 2 * kPerThread);
}

}  // namespace fake_tolm_host_test
}  // namespace varn::host_testing
