/*
 * Checks how changes become envelopes and come back: exact bytes, splitting of message upserts
 * into batches by size, the snapshot burst, replay truncation, directory messages and decoding of
 * both envelope versions. The helpers build messages of a known body size and decode whole
 * batches, so a test can compare what arrives with what was sent. Much of the batching is checked
 * against encodeChange, which makes the plain single envelope the reference. Where a cut falls
 * depends on the message source, since history and live upserts have different budgets.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "connector/model/data_plane_changes.h"
#include "connector/model/replay_tail.h"
#include "connector/model/tests/codec_test_util.h"
#include "support/json_codec.h"

namespace varn::connector {
namespace change_envelope_test {

using namespace testing;
namespace Codec = DataPlaneCodec;
using domain::MessageSource;

domain::TolmChange upsert(std::vector<domain::ChatMessage> messages, MessageSource source) {
  return domain::change::MessagesUpserted{std::move(messages), source};
}

// Joins the messages of all envelopes in order, so comparing the result with the input shows loss,
// repetition and reordering at once. It returns a value, which rules out the ASSERT macros; a
// wrong change type is recorded and skipped instead.
std::vector<domain::ChatMessage> decodedMessages(const std::vector<support::Bytes>& envelopes, MessageSource source) {
  std::vector<domain::ChatMessage> all;
  for (const auto& envelope : envelopes) {
    const auto decoded = Codec::decodeChangeEnvelope(envelope);
    const auto* upserted = decoded.change.as<domain::change::MessagesUpserted>();
    EXPECT_NE(upserted, nullptr);
    if (!upserted) continue;
    EXPECT_EQ(upserted->source, source);
    all.insert(all.end(), upserted->messages.begin(), upserted->messages.end());
  }
  return all;
}

// Ids run from m0 upward in list order, and the bodies need no JSON escaping, so each body byte
// adds one byte to the envelope.
std::vector<domain::ChatMessage> messages(std::size_t count, std::size_t bodyBytes, std::string agent = "a1") {
  std::vector<domain::ChatMessage> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(message("m" + std::to_string(i), agent, std::string(bodyBytes, 'x')));
  }
  return list;
}

// Encodes for happy, so sizes measured here hold only for batches of that same ecosystem: its name
// is part of the envelope.
std::size_t envelopeSize(const domain::TolmChange& change) { return Codec::encodeChange(change, Ecosystem::happy).size(); }

TEST(ChangeEnvelope, EncodedBytes) {
  EXPECT_EQ(text(Codec::encodeChange(domain::change::ConnectionChanged{domain::ConnectionState::online}, Ecosystem::paseo)),
            R"({"change":{"connectionChanged":{"_0":"online"}},"eco":"paseo","v":2})");
  EXPECT_EQ(text(Codec::encodeChange(upsert({}, MessageSource::history), Ecosystem::happy)),
            R"({"change":{"messagesUpserted":{"_0":[],"source":{"history":{}}}},"eco":"happy","v":2})");
  // Dates are whole-second ISO 8601 text.
  const std::string one = text(Codec::encodeChange(upsert({message("m", "a")}, MessageSource::live), Ecosystem::herdr));
  EXPECT_NE(one.find(R"("createdAt":"2024-05-01T00:00:00Z")"), std::string::npos) << one;
}

TEST(ChangeEnvelope, BatchesOfOtherChangesAndSmallUpserts) {
  // Any change other than a non-empty upsert is one envelope, however large.
  domain::AgentSummary agent;
  agent.id = "a1";
  // 600,000 bytes exceed the 512 KiB (524,288 bytes) of the live budget, which shows that a change
  // without messages is not cut.
  agent.title = std::string(600000, 't');
  const domain::TolmChange agents = domain::change::AgentsChanged{{agent}};
  const auto whole = Codec::encodeBatches(agents, Ecosystem::happy);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_GT(whole[0].size(), Codec::liveBatchBudget);
  EXPECT_EQ(whole[0], Codec::encodeChange(agents, Ecosystem::happy));

  // An upsert without messages still yields one envelope, not none.
  const auto empty = Codec::encodeBatches(upsert({}, MessageSource::history), Ecosystem::happy);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0], Codec::encodeChange(upsert({}, MessageSource::history), Ecosystem::happy));

  // Three live messages well inside 512 KiB: one envelope, byte for byte the plain one.
  const auto three = upsert(messages(3, 1000), MessageSource::live);
  EXPECT_EQ(Codec::encodeBatches(three, Ecosystem::happy),
            (std::vector<support::Bytes>{Codec::encodeChange(three, Ecosystem::happy)}));
}

TEST(ChangeEnvelope, HistoryBatchesStayWithinTheirBudget) {
  // The bodies alone make 200,000 bytes: more than two history batches hold, but well inside one
  // live batch.
  const auto list = messages(40, 5000);
  const auto envelopes = Codec::encodeBatches(upsert(list, MessageSource::history), Ecosystem::paseo);
  EXPECT_GT(envelopes.size(), 2u);
  for (const auto& envelope : envelopes) EXPECT_LE(envelope.size(), Codec::historyBatchBudget);
  EXPECT_EQ(decodedMessages(envelopes, MessageSource::history), list);
  // The same messages live fit in one.
  EXPECT_EQ(Codec::encodeBatches(upsert(list, MessageSource::live), Ecosystem::paseo).size(), 1u);
  // A requested page is not held to the smaller history budget, although it also carries old
  // messages.
  EXPECT_EQ(Codec::encodeBatches(upsert(list, MessageSource::historyPage), Ecosystem::paseo).size(), 1u);
}

// The prediction is exact: a batch whose envelope is exactly the budget stays
// whole, one byte more cuts it.
TEST(ChangeEnvelope, CutAtTheBudgetAndOneBytePast) {
  for (const auto& [source, budget] : {std::pair{MessageSource::history, Codec::historyBatchBudget},
                                       std::pair{MessageSource::live, Codec::liveBatchBudget}}) {
    // The envelope around an empty message array. It is measured for each source because the
    // source's name is written in it.
    const std::size_t base = envelopeSize(upsert({}, source));
    const domain::ChatMessage first = message("first", "a1", std::string(1000, 'f'));
    const std::size_t firstShare = envelopeSize(upsert({first}, source)) - base;
    const std::size_t emptyShare = envelopeSize(upsert({message("second", "a1", "")}, source)) - base;
    // What is left for the second body after the wrapper, the first message, one comma and the
    // second message without its body. Each 's' fills one byte of it.
    const std::size_t pad = budget - base - firstShare - 1 - emptyShare;
    const auto batches = [&, source = source](std::size_t bodyBytes) {
      return Codec::encodeBatches(upsert({first, message("second", "a1", std::string(bodyBytes, 's'))}, source),
                                  Ecosystem::happy);
    };
    const auto exact = batches(pad);
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].size(), budget);
    // With one byte more the second message no longer fits, so the first envelope holds the first
    // message alone and equals its plain encoding.
    const auto past = batches(pad + 1);
    ASSERT_EQ(past.size(), 2u);
    EXPECT_EQ(past[0], Codec::encodeChange(upsert({first}, source), Ecosystem::happy));
  }
}

TEST(ChangeEnvelope, AMessageLargerThanTheBudgetGoesAlone) {
  const auto small = [](std::string id) { return message(std::move(id), "a1", std::string(20000, 's')); };
  // Three bodies of 20,000 bytes around one of 70,000, which by itself is over the history budget.
  const std::vector<domain::ChatMessage> list{small("s1"), message("huge", "a1", std::string(70000, 'h')), small("s2"),
                                              small("s3")};
  const auto envelopes = Codec::encodeBatches(upsert(list, MessageSource::history), Ecosystem::happy);
  // The batch holding s1 is closed before the huge message and not reopened after it, since s2
  // joining s1 would break the order. s2 and s3 then share the third envelope.
  ASSERT_EQ(envelopes.size(), 3u);
  EXPECT_EQ(decodedMessages({envelopes[0]}, MessageSource::history), (std::vector{list[0]}));
  EXPECT_EQ(decodedMessages({envelopes[1]}, MessageSource::history), (std::vector{list[1]}));
  EXPECT_GT(envelopes[1].size(), Codec::historyBatchBudget);
  EXPECT_EQ(decodedMessages({envelopes[2]}, MessageSource::history), (std::vector{list[2], list[3]}));
}

TEST(ChangeEnvelope, SnapshotBursts) {
  domain::TolmSnapshot snapshot;
  // An empty snapshot produces no envelopes at all, not an empty agents change, with or without
  // the flag.
  EXPECT_TRUE(Codec::snapshotBurst(snapshot, Ecosystem::happy, false).empty());
  EXPECT_TRUE(Codec::snapshotBurst(snapshot, Ecosystem::happy, true).empty());

  domain::AgentSummary agent;
  agent.id = "a1";
  snapshot.agents = {agent};
  // Only a1 is over the limit of 100 per thread, so it loses its first 50 messages, while the
  // single message of b1 stays.
  snapshot.messages = messages(150, 10, "a1");
  snapshot.messages.push_back(message("b0", "b1"));
  snapshot.turns = {turn("t1", "a1"), turn("t2", "a1")};
  // A permission is present but accounts for none of the four envelopes expected below, so the
  // burst leaves it out.
  snapshot.permissions.resize(1);

  // With the flag false, the messages and turns are held back and only the agents are sent.
  const auto agentsOnly = Codec::snapshotBurst(snapshot, Ecosystem::happy, false);
  EXPECT_EQ(agentsOnly,
            (std::vector<support::Bytes>{Codec::encodeChange(domain::change::AgentsChanged{{agent}}, Ecosystem::happy)}));

  const auto burst = Codec::snapshotBurst(snapshot, Ecosystem::happy, true);
  ASSERT_EQ(burst.size(), 4u);  // agents, one history upsert, two turns
  EXPECT_EQ(burst[0], agentsOnly[0]);
  const auto replayed = decodedMessages({burst[1]}, MessageSource::history);
  // 100 from a1 plus 1 from b1. Index 99 is therefore the last of a1, and b0 follows because the
  // original order is kept.
  ASSERT_EQ(replayed.size(), 101u);
  EXPECT_EQ(replayed.front().id, "m50");
  EXPECT_EQ(replayed[99].id, "m149");
  EXPECT_EQ(replayed.back().id, "b0");
  EXPECT_EQ(burst[2], Codec::encodeChange(domain::change::TurnChanged{snapshot.turns[0]}, Ecosystem::happy));
  EXPECT_EQ(burst[3], Codec::encodeChange(domain::change::TurnChanged{snapshot.turns[1]}, Ecosystem::happy));
}

TEST(ReplayTail, KeepsTheNewestOfEachThread) {
  std::vector<domain::ChatMessage> list;
  // The size before each push gives the number: A owns m0, m2, m3 and m5, and B owns m1 and m4.
  for (const char* agent : {"A", "B", "A", "A", "B", "A"}) list.push_back(message("m" + std::to_string(list.size()), agent));
  const auto ids = [](const std::vector<domain::ChatMessage>& kept) {
    std::string out;
    for (const auto& m : kept) out += m.id + " ";
    return out;
  };
  // A keeps m3 and m5, B keeps m1 and m4, and the two threads stay interleaved as they were.
  EXPECT_EQ(ids(ReplayTail::truncated(list, 2)), "m1 m3 m4 m5 ");
  // The list holds exactly six messages, so it comes back unchanged.
  EXPECT_EQ(ids(ReplayTail::truncated(list, 6)), ids(list));
  // A drops only m0, its oldest of four; B has two messages and loses none.
  EXPECT_EQ(ids(ReplayTail::truncated(list, 3)), "m1 m2 m3 m4 m5 ");
  EXPECT_TRUE(ReplayTail::truncated(list, 0).empty());
  EXPECT_TRUE(ReplayTail::truncated({}, 0).empty());
}

TEST(ChangeEnvelope, DirectoryMessages) {
  EXPECT_EQ(text(Codec::encodeHostDirectoryComplete({})),
            R"({"change":{"directoryChanged":{"_0":{"complete":{"agentIDs":[]}}}},"eco":"companion","v":2})");
  // The ids go in as b, a and come out sorted, so the text does not depend on the caller's order.
  EXPECT_EQ(text(Codec::encodeHostDirectoryComplete({"b", "a"})),
            R"({"change":{"directoryChanged":{"_0":{"complete":{"agentIDs":["a","b"]}}}},"eco":"companion","v":2})");
  EXPECT_EQ(text(Codec::encodeDirectory(directory_message::HostsChanged{})),
            R"({"directory":{"case":"hostsChanged","remove":[],"upsert":[]},"kind":"directory","v":2})");
  // Both lists are written even when empty, and "remove" precedes "upsert" because keys are
  // sorted, whatever the field order of the struct.
  EXPECT_EQ(text(Codec::encodeDirectory(directory_message::HostsChanged{{}, {"h1"}})),
            R"({"directory":{"case":"hostsChanged","remove":["h1"],"upsert":[]},"kind":"directory","v":2})");
  domain::CompanionHostEntry entry;
  entry.hostID = "h/1";
  entry.displayName = "Mac";
  entry.bridging = domain::EntryBridging::off;
  // The expected entry comes from the codec with ISO dates, so this check fixes the wrapper and
  // the options used for the entry, not the entry's own members.
  EXPECT_EQ(text(Codec::encodeDirectory(directory_message::HostsSnapshot{{entry}})),
            R"({"directory":{"case":"hostsSnapshot","hosts":[)" +
                support::encodeJsonText(entry, {.dateForm = support::DateForm::iso8601}) +
                R"(]},"kind":"directory","v":2})");
  EXPECT_EQ(text(Codec::encodeDirectory(directory_message::HostsSnapshot{})),
            R"({"directory":{"case":"hostsSnapshot","hosts":[]},"kind":"directory","v":2})");
}

TEST(ChangeEnvelope, DecodingBothVersions) {
  const domain::TolmChange change = upsert({message("m", "a")}, MessageSource::historyPage);
  // Encoding writes version 2, so this round trip covers that form. The literal below covers
  // version 1, where the body names its case in a "case" member instead of using it as the key.
  EXPECT_EQ(Codec::decodeChangeEnvelope(Codec::encodeChange(change, Ecosystem::opencode)),
            (Codec::DecodedChange{Ecosystem::opencode, change}));
  EXPECT_EQ(Codec::decodeChangeEnvelope(bytes(R"({"v":1,"eco":"herdr","change":{"case":"connectionChanged","state":"offline"}})")),
            (Codec::DecodedChange{Ecosystem::herdr, domain::change::ConnectionChanged{domain::ConnectionState::offline}}));

  // The text inside each error tells where decoding stopped. Version 1 failures name the case once
  // it is known, while a bad version 2 body gives "change body v2" whatever is wrong with it. "[]"
  // parses but is no object, hence "envelope"; a bare true is refused earlier, as "not json".
  const std::pair<const char*, DataPlaneCodecError> refusals[] = {
      {R"({"v":1,"eco":"happy","change":{"case":"messagesUpserted"}})", unsupportedCase("messagesUpserted")},
      {R"({"v":1,"eco":"happy","change":{"case":"connectionChanged","state":"paused"}})", badEnvelope("connectionChanged")},
      {R"({"v":1,"eco":"happy","change":{"case":"connectionChanged"}})", badEnvelope("connectionChanged")},
      {R"({"v":1,"eco":"happy","change":{"state":"online"}})", badEnvelope("change body")},
      {R"({"v":1,"eco":"happy","change":null})", badEnvelope("change body")},
      {R"({"v":3,"eco":"happy","change":{}})", unsupportedVersion(3)},
      {R"({"v":2,"eco":"happy"})", badEnvelope("change")},
      {R"({"v":2,"eco":"happy","change":{"connectionChanged":{"_0":"paused"}}})", badEnvelope("change body v2")},
      {R"({"v":2,"eco":"happy","change":{"a":{},"b":{}}})", badEnvelope("change body v2")},
      {R"({"v":2,"eco":"happy","change":[]})", badEnvelope("change body v2")},
      {"[]", badEnvelope("envelope")},
      {"true", badEnvelope("not json")},
  };
  for (const auto& [payload, error] : refusals) {
    // The payload is streamed on failure because all rows share this one line.
    EXPECT_TRUE(failsWith([payload = payload] { Codec::decodeChangeEnvelope(bytes(payload)); }, error)) << payload;
  }
  // The directory completion is for devices, not for this decoder.
  EXPECT_TRUE(failsWith([] { Codec::decodeChangeEnvelope(Codec::encodeHostDirectoryComplete({"a"})); },
                        badEnvelope("eco")));
}

}  // namespace change_envelope_test
}  // namespace varn::connector
