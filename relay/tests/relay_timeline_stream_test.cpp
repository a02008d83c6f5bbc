// Timeline streams through the test relay: registration and the retained
// streams, sealed fragments published in batches and watched by the device,
// duplicate and out-of-order records, the reset block, batch bounds and the
// home journal's backup race.

#include "relay/relay_timeline_stream.h"

#include <gtest/gtest.h>

#include "relay/relay_timeline_frames.h"
#include "relay/tests/relay_channel_fixture.h"
#include "relay/tests/relay_test_support.h"
#include "support/base64.h"
#include "support/text.h"

namespace varn::relay {
namespace relay_timeline_stream_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;
using support::Uuid;
using testing::TestRelay;
using Stream = RelayTimelineStream;

// All the helpers below share this 32-byte key and these two names, so what one helper seals,
// another can open. The names also appear in the request paths the tests check, as in
// /timeline/v1/conn-4/device/dev-4/.
const Bytes sessionKey(32, 0x44);
const std::string connector = "conn-4";
const std::string device = "dev-4";

// Each helper builds a fresh Stream, so what carries over from one call to the next lives in the
// relay, the sessions and the stream id, not in a stream object. The fixture's own start hides the
// one it inherits, which is why launches of a background task spell out RelayChannelTest::start.
struct TimelineStreamTest : testing::RelayChannelTest {
  Stream stream(const Uuid& id, bool home = false) {
    return Stream(sessions, relay.origin(), connector, device, id, std::nullopt, home);
  }
  RelayTimelineCipher cipher(const Uuid& id, bool home = false) {
    return RelayTimelineCipher(sessionKey, connector, device, id, home);
  }

  std::optional<std::set<Uuid>> start(const Uuid& id, bool foreground = false) {
    auto value = std::make_shared<Stream>(stream(id));
    return await<std::optional<std::set<Uuid>>>([value, foreground]() -> Task<std::optional<std::set<Uuid>>> {
      co_return co_await value->start("kiv-token", foreground);
    });
  }

  // Seals the fragments of each payload, numbered from `first`.
  std::vector<Bytes> sealed(const Uuid& id, const std::vector<Bytes>& payloads, std::uint64_t first) {
    std::vector<Bytes> events;
    for (const auto& payload : payloads) {
      for (const auto& fragment : RelayTimelineAssembler::fragments(payload)) {
        // Numbering runs on across payloads instead of restarting for each. With first 1, a
        // payload of two fragments takes 1 and 2, and the next payload begins at 3. The number is
        // part of the sealing, so publish must be given the same first.
        events.push_back(cipher(id).seal(fragment, first + events.size()));
      }
    }
    return events;
  }

  void publish(const Uuid& id, std::vector<Bytes> events, std::uint64_t first, bool home = false) {
    auto value = std::make_shared<Stream>(stream(id, home));
    await<void>([value, events, first]() -> Task<void> { co_await value->publish(events, first, "kiv-token"); });
  }

  // Filled by the watch callbacks while the test polls it. Each applied entry pairs a payload with
  // the sequence of the record that completed it.
  struct Watched {
    std::vector<std::pair<std::uint64_t, Bytes>> applied;
    bool ready = false;
  };

  // Returns while the watch is still running. The caller drives it with runUntil and reads either
  // the watched state or the error it ended with.
  std::shared_ptr<testing::Running<void>> watch(const Uuid& id, std::uint64_t after, std::shared_ptr<Watched> watched) {
    // The watch outlives this function, so the stream and the watched record are held by shared
    // pointers instead of living on the stack here.
    auto value = std::make_shared<Stream>(stream(id));
    const auto opener = cipher(id);
    return RelayChannelTest::start<void>([value, after, opener, watched]() -> Task<void> {
      Stream::OnReady ready = [watched]() -> Task<void> {
        watched->ready = true;
        co_return;
      };
      Stream::Apply apply = [watched](Bytes payload, std::uint64_t sequence) -> Task<void> {
        watched->applied.emplace_back(sequence, std::move(payload));
        co_return;
      };
      co_await value->watch("device-token", after, opener, std::move(ready), std::move(apply));
    });
  }
};

TEST_F(TimelineStreamTest, RegistrationReportsTheStreamsTheRelayKeepsForTheDevice) {
  const Uuid first = Uuid::random();
  const Uuid second = Uuid::random();
  // The answer is the set of streams kept for the device, not just the one registered: after the
  // second call it holds both ids, although only the second was registered as foreground.
  EXPECT_EQ(start(first), (std::set<Uuid>{first}));
  EXPECT_EQ(start(second, true), (std::set<Uuid>{first, second}));
  EXPECT_EQ(relay.timelineClass(second), "foreground");
  // The last matching request is the one for the second stream.
  const auto registration = relay.requestsTo("/timeline/v1/conn-4/device/dev-4/").back();
  EXPECT_TRUE(registration.path.ends_with(support::toLowercase(second.text()) + "/start"));
  EXPECT_EQ(registration.headers.find("X-Varn-Timeline-Retained-Scope"), "device");
  EXPECT_EQ(registration.headers.find("X-Varn-Timeline-Receipt"), "stream");
  EXPECT_FALSE(registration.headers.contains("Content-Type"));
  relay.announceOpened(true);
  // A registration can succeed without a set. This empty optional is a normal answer, whereas the
  // replies in the table below end the call with an error.
  EXPECT_EQ(start(first), std::nullopt);
  relay.announceOpened(false);

  // Answers a registration refuses.
  const auto ids = [](int count) {
    std::string list;
    // The comma goes before each id but the first, so ids(2) gives two ids with one comma and no
    // trailing separator.
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + Uuid::random().text();
    return list;
  };
  const Uuid id = Uuid::random();
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool foreground;
    bool valid;
  };
  // Each row gives the headers of a 204 reply, the foreground flag and whether start accepts it.
  // The list may hold 24 ids: the stream's own plus 23 passes, plus 24 makes 25 and is refused.
  // Also refused are a missing list, a repeated id, an empty entry, a space after the comma, both
  // list headers at once, and a list that lacks the registered id.
  const std::vector<Case> cases = {
      {{{"X-Varn-Timeline-Opened", Uuid::random().text()}}, false, false},
      {{{"X-Varn-Timeline-Opened", "x"}}, false, false},
      {{}, false, false},
      {{{"X-Varn-Timeline-Foreground-Streams", id.text()}}, true, true},
      {{{"X-Varn-Timeline-Streams", id.text() + "," + ids(24)}}, false, false},
      {{{"X-Varn-Timeline-Streams", id.text() + "," + ids(23)}}, false, true},
      {{{"X-Varn-Timeline-Streams", id.text() + "," + id.text()}}, false, false},
      {{{"X-Varn-Timeline-Streams", id.text() + ",," + ids(1)}}, false, false},
      {{{"X-Varn-Timeline-Streams", id.text() + ", " + ids(1)}}, false, false},
      {{{"X-Varn-Timeline-Streams", id.text()}, {"X-Varn-Timeline-Foreground-Streams", id.text()}}, false, false},
      {{{"X-Varn-Timeline-Streams", ids(1)}}, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Drops the previous row's script, so that only this row's reply is in force.
    relay.clearScripts();
    relay.script([c = cases[i]](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      // Returning no value leaves a request to the relay's normal handling, so the script touches
      // registrations alone.
      if (!request.path.ends_with("/start")) return std::nullopt;
      return TestRelay::ScriptedReply{204, c.headers};
    });
    auto value = std::make_shared<Stream>(stream(id));
    // The task is launched directly instead of through the start helper because refused rows end
    // in an error, which errorOf reads from the finished task.
    auto running = RelayChannelTest::start<std::optional<std::set<Uuid>>>(
        [value, foreground = cases[i].foreground]() -> Task<std::optional<std::set<Uuid>>> {
          co_return co_await value->start("t", foreground);
        });
    runUntil([&] { return running->ended(); });
    if (cases[i].valid) {
      // Three separate facts are tested in order: the task produced a value, that value carries a
      // set, and the set contains this stream.
      EXPECT_TRUE(running->result && *running->result && (*running->result)->contains(id)) << i;
    } else {
      EXPECT_EQ(relayError(errorOf(running)), RelayError(RelayTransportError::invalidResponse)) << i;
    }
  }
}

TEST_F(TimelineStreamTest, PublishedFragmentsAreWatchedAsWholePayloadsInOrder) {
  const Uuid id = Uuid::random();
  start(id);
  // Large enough to need two fragments, which makes the reassembly visible.
  Bytes large(100'000);
  // The bytes cycle through 0 to 198, so fragments joined in the wrong order would not compare
  // equal to the original.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 199);
  const Bytes small = support::toBytes(R"({"permissions":[]})");
  publish(id, sealed(id, {large, small}, 1), 1);  // three events: 1, 2 (large), 3 (small)
  EXPECT_EQ(relay.timelineEvents(id).size(), 3u);
  // The path ends in the batch's first sequence. A single match shows that all three events
  // travelled in one request.
  const auto frames =
      relay.requestsTo("/timeline/v1/conn-4/device/dev-4/" + support::toLowercase(id.text()) + "/frames/1");
  ASSERT_EQ(frames.size(), 1u);

  auto watched = std::make_shared<Watched>();
  auto watching = watch(id, 0, watched);
  runUntil([&] { return watched->applied.size() == 2; });
  EXPECT_TRUE(watched->ready);
  // The large payload is reported under 2, the number of its last fragment. Record 1 applies
  // nothing by itself.
  EXPECT_EQ(watched->applied[0], (std::pair<std::uint64_t, Bytes>{2, large}));
  EXPECT_EQ(watched->applied[1], (std::pair<std::uint64_t, Bytes>{3, small}));
  // The watch sends its starting position as Last-Event-ID, even when that is 0.
  EXPECT_EQ(relay.requestsTo("/timeline/").back().headers.find("Last-Event-ID"), "0");

  // A later batch continues the feed; a reset ends the watch with 409.
  publish(id, sealed(id, {support::toBytes("later")}, 4), 4);
  runUntil([&] { return watched->applied.size() == 3; });
  relay.feedTimeline(id, "event: reset\n\n");
  runUntil([&] { return watching->ended(); });
  EXPECT_EQ(relayError(errorOf(watching)), RelayError::status(409));
}

TEST_F(TimelineStreamTest, RepeatedRecordsAreDroppedAndOutOfOrderOnesEndTheWatch) {
  const Uuid id = Uuid::random();
  start(id);
  // Builds one server-sent event: the sequence as its id, the sealed bytes in base64 as its data,
  // and the blank line that ends the event.
  const auto block = [&](std::uint64_t sequence, const Bytes& sealedFragment) {
    return "id: " + std::to_string(sequence) + "\ndata: " + support::base64Encode(sealedFragment) + "\n\n";
  };
  // The text follows a leading byte 1, and a record built this way is applied by itself without
  // waiting for further fragments.
  const auto fragment = [&](std::string text, std::uint64_t sequence) {
    Bytes plain{1};
    plain.insert(plain.end(), text.begin(), text.end());
    return cipher(id).seal(plain, sequence);
  };
  // Starting after 10: a record numbered 10 is dropped, 11 is applied, and
  // the same record 11 again is dropped.
  auto watched = std::make_shared<Watched>();
  auto watching = watch(id, 10, watched);
  runUntil([&] { return watched->ready; });
  // Sealed once and fed twice, so that both records carry identical bytes. A repeat is recognised
  // by number and bytes together, as the conflicting record 11 further down shows.
  const Bytes eleven = fragment("eleven", 11);
  // The line that starts with a colon is a comment in the event stream format. It carries no
  // record and must not disturb the numbering between the two copies of 11.
  relay.feedTimeline(id, block(10, fragment("ten", 10)) + block(11, eleven) + ": keepalive\n\n" + block(11, eleven));
  runUntil([&] { return watched->applied.size() == 1; });
  EXPECT_EQ(watched->applied[0].first, 11u);
  // The same number with other bytes, or a gap, ends the watch.
  relay.feedTimeline(id, block(11, fragment("other", 11)));
  runUntil([&] { return watching->ended(); });
  EXPECT_EQ(relayError(errorOf(watching)), RelayError(RelayTransportError::invalidResponse));

  auto gap = std::make_shared<Watched>();
  // Starting after 11, the next record has to be 12, so 13 leaves a gap.
  auto gapped = watch(id, 11, gap);
  runUntil([&] { return gap->ready; });
  relay.feedTimeline(id, block(13, fragment("thirteen", 13)));
  runUntil([&] { return gapped->ended(); });
  EXPECT_EQ(relayError(errorOf(gapped)), RelayError(RelayTransportError::invalidResponse));

  // A record that does not authenticate ends it with invalidCiphertext.
  auto forged = std::make_shared<Watched>();
  auto forging = watch(id, 0, forged);
  runUntil([&] { return forged->ready; });
  // The number 1 is the one expected after 0, so the sequence check passes and only opening the
  // forty filler bytes can fail.
  relay.feedTimeline(id, block(1, Bytes(40, 9)));
  runUntil([&] { return forging->ended(); });
  EXPECT_EQ(relayError(errorOf(forging)), RelayError(RelayTransportError::invalidCiphertext));
}

TEST_F(TimelineStreamTest, BatchesKeepTheirBoundsAndNeedTheirAcknowledgement) {
  const Uuid id = Uuid::random();
  const RelayError configuration(RelayTransportError::invalidConfiguration);
  // Publishes one batch and returns the error it ended with, or no value when the batch was
  // accepted.
  const auto refused = [&](std::vector<Bytes> events, std::uint64_t first) {
    auto value = std::make_shared<Stream>(stream(id));
    auto running = RelayChannelTest::start<void>(
        [value, events, first]() -> Task<void> { co_await value->publish(events, first, "t"); });
    runUntil([&] { return running->ended(); });
    return running->error ? relayError(running->error) : std::nullopt;
  };
  // One event over the limit of 32. The next line is one byte over the limit of 131,072 for a
  // single event.
  EXPECT_EQ(refused(std::vector<Bytes>(33, Bytes(1, 1)), 1), configuration);
  EXPECT_EQ(refused({Bytes(131'073, 1)}, 1), configuration);
  EXPECT_EQ(refused({}, 1), configuration);
  EXPECT_EQ(refused({Bytes(1, 1)}, 0), configuration);
  // The second event would need a number past the largest 64-bit value. A single event at that
  // value is accepted below, since its last sequence is then its first.
  EXPECT_EQ(refused({Bytes(1, 1), Bytes(1, 1)}, UINT64_MAX), configuration);
  // Each event counts four bytes more than its own length towards the batch total. Four events of
  // 131,068 bytes therefore fill 524,288 exactly, and one further byte adds five.
  std::vector<Bytes> justOver(4, Bytes(131'072 - 4, 1));
  justOver.push_back(Bytes(1, 1));  // 4 * 131,072 + 5 bytes
  EXPECT_EQ(refused(justOver, 1), configuration);
  // All the refusals so far happened before anything was sent.
  EXPECT_TRUE(relay.requests().empty());
  EXPECT_EQ(refused(std::vector<Bytes>(4, Bytes(131'072 - 4, 1)), 1), std::nullopt);  // exactly 524,288
  EXPECT_EQ(refused(std::vector<Bytes>(32, Bytes(1, 1)), 1), std::nullopt);
  EXPECT_EQ(refused({Bytes(1, 1)}, UINT64_MAX), std::nullopt);

  // Only the batch's own last sequence, written plainly, acknowledges it.
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "PUT") return std::nullopt;
    // Three events from 5 end at 7, so this reply has the right value. It is refused for its
    // leading zeros alone.
    return TestRelay::ScriptedReply{204, {{"X-Varn-Timeline-Last-Sequence", "007"}}};
  });
  EXPECT_EQ(refused({Bytes(1, 1), Bytes(1, 1), Bytes(1, 1)}, 5), RelayError(RelayTransportError::invalidResponse));
}

TEST_F(TimelineStreamTest, AStalledHomeJournalPublishIsRacedAfterTwoSeconds) {
  const Uuid id = Uuid::random();
  // Holds back the reply to the first PUT until the test opens it, which makes that request look
  // stalled.
  auto gate = std::make_shared<TestRelay::Gate>();
  int puts = 0;
  relay.script([&](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "PUT") return std::nullopt;
    // The held reply would be a valid acknowledgement, so the delay is the only thing wrong with
    // the first attempt.
    if (++puts == 1) return TestRelay::ScriptedReply{204, {{"X-Varn-Timeline-Last-Sequence", "1"}}, {}, gate};
    return std::nullopt;  // the relay itself answers the backup
  });
  auto value = std::make_shared<Stream>(stream(id, true));
  const std::vector<Bytes> events = sealed(id, {support::toBytes("home")}, 1);
  auto publishing = RelayChannelTest::start<void>(
      [value, events]() -> Task<void> { co_await value->publish(events, 1, "kiv-token"); });
  // Time may move only once the first PUT is being held. Advancing the clock earlier could spend
  // the two seconds before the publish has begun to wait.
  runUntil([&] { return gate->waiting == 1; });
  EXPECT_TRUE(relay.requests().back().path.starts_with("/home-timeline/v1/conn-4/device/dev-4/"));
  advance(2s);
  // The gate is still closed here, so the publish can finish only through the second request.
  runUntil([&] { return publishing->ended(); });
  EXPECT_TRUE(publishing->result) << "the backup's acknowledgement counts";
  EXPECT_EQ(puts, 2);
  // Releases the first reply, which would otherwise still be waiting when the test ends.
  gate->open = true;
}

TEST_F(TimelineStreamTest, AWatchNeedsAnEventStream) {
  const Uuid id = Uuid::random();
  // Each row breaks one condition and keeps the other: a good status with the wrong content type,
  // then the right content type with a bad status. The status error keeps its number, while the
  // wrong type counts as an invalid response.
  for (const auto& [status, type, expected] : std::vector<std::tuple<int, std::string, RelayError>>{
           {200, "application/json", RelayError(RelayTransportError::invalidResponse)},
           {404, "text/event-stream", RelayError::status(404)}}) {
    relay.clearScripts();
    relay.script([status = status, type = type](
                     const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (!request.path.ends_with("/events")) return std::nullopt;
      return TestRelay::ScriptedReply{status, {{"Content-Type", type}}};
    });
    auto watched = std::make_shared<Watched>();
    auto watching = watch(id, 0, watched);
    runUntil([&] { return watching->ended(); });
    EXPECT_EQ(relayError(errorOf(watching)), expected);
    // The ready callback must not run for a reply that is turned away.
    EXPECT_FALSE(watched->ready);
  }
  EXPECT_EQ(stream(id).endpoint(),
            relay.origin() + "/timeline/v1/conn-4/device/dev-4/" + support::toLowercase(id.text()));
  // Names are checked in the constructor, before any request. A slash would add a segment to the
  // path, and an empty name would leave one blank.
  EXPECT_EQ(testing::failureOf([&] { Stream(sessions, relay.origin(), "a/b", device, id, std::nullopt, false); }),
            RelayError(RelayTransportError::invalidConfiguration));
  EXPECT_EQ(testing::failureOf([&] { Stream(sessions, relay.origin(), connector, "", id, std::nullopt, false); }),
            RelayError(RelayTransportError::invalidConfiguration));
}

}  // namespace relay_timeline_stream_test
}  // namespace varn::relay
