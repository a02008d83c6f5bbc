// Read relay v2 tickets and the registry of data-leg tasks.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "connector/transport/read_relay_v2.h"
#include "connector/transport/tests/transport_test_loop.h"

namespace varn::connector {
namespace read_relay_v2_test {

using testing::Loop;

// Decodes relay announcements from hand-built JSON and drives the registry of data-leg tasks with
// runs that record what happens to them. The decoding tests vary one thing at a time: frame
// header, field, notice id or payload size. The registry tests pass tickets to `update`, then
// compare the recorded starts and ends with what `entries()` reports. Runs make progress when the
// loop is polled and their sleeps end when its clock is advanced, so a test polls before it looks.
const std::string kLegA = "11111111-2222-3333-4444-555555555555";
const std::string kLegB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
// Parsed during static initialisation and dereferenced unchecked, so the text has to stay a valid
// UUID.
const support::Uuid kConn = *support::Uuid::parse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");

// The header the decoder accepts: control type, with the version left at its default. The refusal
// test changes one of these at a time.
pairing::RelayFrameHeader control() {
  pairing::RelayFrameHeader h;
  h.type = pairing::RelayFrameType::control;
  h.connID = kConn;
  return h;
}

std::optional<ReadRelayV2Announcement> decode(const std::string& payload,
                                              pairing::RelayFrameHeader header = control()) {
  return decodeReadRelayV2Ticket(header, support::asBytes(payload));
}

// `extra` is pasted straight after the control leg's closing quote, so it is either empty or
// starts with a comma, as in `,"pad":""`.
std::string ticketJson(const std::string& extra) {
  return R"({"type":"connected","deviceLeg":")" + kLegA + R"(","controlLeg":")" + kLegB + "\"" + extra + "}";
}

TEST(ReadRelayV2Ticket, DecodesTheHeadersConnIdAndKeepsLegTextsAsSent) {
  // The payload's own `connID` is not even a UUID, yet decoding succeeds: the session comes from
  // the frame header.
  const auto decoded = decode(ticketJson(R"(,"noticeID":"0123456789abcdef","connID":"ignored")"));
  ASSERT_TRUE(decoded);
  // Legs are compared as text. `kLegB` is upper case, so a decoder that rewrote it in lower case
  // would fail here.
  EXPECT_EQ(decoded->ticket, (ReadRelayV2Ticket{kConn, kLegA, kLegB}));
  EXPECT_TRUE(decoded->connected);
  EXPECT_EQ(decoded->noticeID, "0123456789abcdef");
  const auto disconnected =
      decode(R"({"type":"disconnected","deviceLeg":")" + kLegA + R"(","controlLeg":")" + kLegB + "\"}");
  ASSERT_TRUE(disconnected);
  EXPECT_FALSE(disconnected->connected);
}

TEST(ReadRelayV2Ticket, RefusedFramesAndIgnoredNoticeIds) {
  auto data = control();
  data.type = pairing::RelayFrameType::data;
  auto error = control();
  error.type = pairing::RelayFrameType::error;
  auto v2 = control();
  v2.version = 2;
  // The payload is a valid ticket, so the header alone causes each refusal.
  for (const auto& header : {data, error, v2}) EXPECT_FALSE(decode(ticketJson(""), header));

  // In order: `type` in the wrong case, `type` absent, a leg that is a number, a leg that is not a
  // UUID, a document that is not an object, and truncated JSON.
  const std::string refused[] = {
      R"({"type":"Connected","deviceLeg":")" + kLegA + R"(","controlLeg":")" + kLegB + "\"}",
      R"({"deviceLeg":")" + kLegA + R"(","controlLeg":")" + kLegB + "\"}",
      R"({"type":"connected","deviceLeg":5,"controlLeg":")" + kLegB + "\"}",
      R"({"type":"connected","deviceLeg":")" + kLegA + R"(","controlLeg":"not-a-uuid"})",
      "[]",
      "{",
  };
  for (const auto& payload : refused) EXPECT_FALSE(decode(payload)) << payload;

  // A notice id counts as 16 lower-case hex digits in a string. These have 15 digits, 17 digits,
  // upper-case letters, and 16 digits sent as a number.
  for (const std::string notice : {R"("0123456789abcde")", R"("0123456789abcdef0")", R"("0123456789ABCDEF")",
                                   "1234567890123456"}) {
    const auto decoded = decode(ticketJson(",\"noticeID\":" + notice));
    ASSERT_TRUE(decoded) << notice;
    // A malformed notice id costs only the id; the announcement itself still decodes.
    EXPECT_FALSE(decoded->noticeID) << notice;
  }
}

TEST(ReadRelayV2Ticket, PayloadOf512BytesDecodesAnd513DoesNot) {
  const std::string base = ticketJson(R"(,"pad":"")");
  // Cuts the closing quote and brace, fills `pad`, and puts them back. The base is 132 bytes, so
  // 130 + 380 + 2 gives 512.
  const std::string at512 = base.substr(0, base.size() - 2) + std::string(512 - base.size(), 'x') + "\"}";
  ASSERT_EQ(at512.size(), 512u);
  EXPECT_TRUE(decode(at512));
  const std::string at513 = base.substr(0, base.size() - 2) + std::string(513 - base.size(), 'x') + "\"}";
  EXPECT_FALSE(decode(at513));
}

// A registry with runs that wait until the test releases them.
struct Registry {
  // Declared before `connections`, whose initialiser takes this loop's executor.
  Loop loop;
  std::shared_ptr<ReadRelayV2Connections> connections = std::make_shared<ReadRelayV2Connections>(loop.executor());
  std::vector<ReadRelayV2Ticket> started;
  std::vector<ReadRelayV2Ticket> ended;
  std::map<std::string, bool> attached;  // deviceLeg + controlLeg → confirmAttachment's answer

  // Each run notes its start, confirms its attachment and sleeps for an hour of manual time. It
  // lands in `ended` once, whether the sleep finishes or a cancellation is thrown out of an await.
  ReadRelayV2Connections::Run run() {
    return [this](ReadRelayV2Ticket ticket) -> support::Task<void> {
      started.push_back(ticket);
      try {
        attached[ticket.deviceLeg + ticket.controlLeg] = co_await connections->confirmAttachment(ticket);
        co_await loop.clock.sleep(std::chrono::hours(1));
      } catch (...) {
        ended.push_back(ticket);
        // Rethrown so that the task still ends as cancelled; this also skips the push below, which
        // would record the ticket twice.
        throw;
      }
      ended.push_back(ticket);
    };
  }

  // The poll after the update lets a new run confirm and reach its sleep, so an entry made here is
  // already attached when the caller looks.
  void update(const ReadRelayV2Ticket& ticket, bool connected) {
    loop.run(connections->update(ticket, connected, run()));
    loop.poll();
  }

  std::map<support::Uuid, ReadRelayV2Connections::EntryView> entries() { return loop.run(connections->entries()); }
};

TEST(ReadRelayV2Connections, RepeatsAreIgnoredAndReplacementsCancelTheOldTask) {
  Registry r;
  const ReadRelayV2Ticket first{kConn, kLegA, kLegB};
  r.update(first, true);
  ASSERT_EQ(r.started.size(), 1u);
  EXPECT_TRUE(r.attached[kLegA + kLegB]);
  r.update(first, true);
  EXPECT_EQ(r.started.size(), 1u);  // same announcement: nothing

  // Attached: a new control leg for the same device leg is ignored.
  const ReadRelayV2Ticket newControl{kConn, kLegA, "99999999-2222-3333-4444-555555555555"};
  r.update(newControl, true);
  EXPECT_EQ(r.started.size(), 1u);

  // A new device leg replaces even an attached entry.
  const ReadRelayV2Ticket newDevice{kConn, kLegB, kLegB};
  r.update(newDevice, true);
  ASSERT_EQ(r.started.size(), 2u);
  // The clock has not moved, so the first run's sleep cannot have finished: it ended by
  // cancellation.
  ASSERT_EQ(r.ended.size(), 1u);
  EXPECT_EQ(r.ended[0], first);
  EXPECT_EQ(r.entries().at(kConn).ticket, newDevice);
  // A ticket that was replaced can no longer confirm, while the current one may confirm repeatedly
  // and gets the same answer.
  EXPECT_FALSE(r.loop.run(r.connections->confirmAttachment(first)));
  EXPECT_TRUE(r.loop.run(r.connections->confirmAttachment(newDevice)));
  EXPECT_TRUE(r.loop.run(r.connections->confirmAttachment(newDevice)));
}

TEST(ReadRelayV2Connections, AnUnattachedEntryIsReplacedByANewControlLeg) {
  Registry r;
  // A run that has not confirmed yet: block before confirming.
  bool release = false;
  // Never calls `confirmAttachment`, so its entry stays unattached. `release` stays false, which
  // leaves cancellation as the way out.
  auto slowRun = [&](ReadRelayV2Ticket ticket) -> support::Task<void> {
    r.started.push_back(ticket);
    while (!release) co_await r.loop.clock.sleep(std::chrono::seconds(1));
  };
  const ReadRelayV2Ticket first{kConn, kLegA, kLegB};
  r.loop.run(r.connections->update(first, true, slowRun));
  r.loop.poll();
  // Same device leg, different control leg: the very change that an attached entry ignores.
  const ReadRelayV2Ticket second{kConn, kLegA, kLegA};
  r.loop.run(r.connections->update(second, true, slowRun));
  r.loop.poll();
  EXPECT_EQ(r.started.size(), 2u);
  EXPECT_EQ(r.entries().at(kConn).ticket, second);
  EXPECT_FALSE(r.entries().at(kConn).attached);
}

TEST(ReadRelayV2Connections, DisconnectsMatchTheDeviceLegOnly) {
  Registry r;
  const ReadRelayV2Ticket ticket{kConn, kLegA, kLegB};
  r.update(ticket, true);
  r.update(ReadRelayV2Ticket{kConn, kLegB, kLegB}, false);  // other device leg
  r.update(ReadRelayV2Ticket{support::Uuid{}, kLegA, kLegB}, false);  // unknown session
  EXPECT_EQ(r.entries().size(), 1u);
  EXPECT_TRUE(r.ended.empty());
  r.update(ReadRelayV2Ticket{kConn, kLegA, "other"}, false);  // control leg not compared
  EXPECT_TRUE(r.entries().empty());
  // One end for three disconnects: the first two matched nothing and cancelled nothing.
  EXPECT_EQ(r.ended.size(), 1u);
}

TEST(ReadRelayV2Connections, AFinishedRunRemovesOnlyItsOwnEntry) {
  Registry r;
  const ReadRelayV2Ticket ticket{kConn, kLegA, kLegB};
  r.update(ticket, true);
  // Completes the run's sleep, so it returns normally and its entry goes without any disconnect.
  r.loop.advance(std::chrono::hours(1));
  EXPECT_EQ(r.ended.size(), 1u);
  EXPECT_TRUE(r.entries().empty());
  EXPECT_FALSE(r.loop.run(r.connections->confirmAttachment(ticket)));
}

TEST(ReadRelayV2Connections, StopWaitsForEveryTaskAndEmptiesTheMap) {
  Registry r;
  const auto other = *support::Uuid::parse("00000000-0000-0000-0000-000000000002");
  r.update(ReadRelayV2Ticket{kConn, kLegA, kLegB}, true);
  r.update(ReadRelayV2Ticket{other, kLegA, kLegB}, true);
  // Started rather than run to completion, so the test can check that one poll is enough. The
  // sleeping runs are cancelled, not waited out.
  auto stopping = r.loop.start(r.connections->stop());
  r.loop.poll();
  ASSERT_TRUE(stopping.isDone());
  // Both tickets carry the same legs but different sessions. Entries are keyed by session, so
  // there were two tasks to end.
  EXPECT_EQ(r.ended.size(), 2u);
  EXPECT_TRUE(r.entries().empty());
  // A later update works as on a new registry.
  r.update(ReadRelayV2Ticket{kConn, kLegA, kLegB}, true);
  EXPECT_EQ(r.entries().size(), 1u);
}

}  // namespace read_relay_v2_test
}  // namespace varn::connector
