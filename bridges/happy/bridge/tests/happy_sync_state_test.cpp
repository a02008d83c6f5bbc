#include "bridges/happy/bridge/happy_sync_state.h"

#include <gtest/gtest.h>

#include "support/error.h"

namespace happy_sync_state_test {

using namespace varn;
using namespace varn::happy;
using domain::TranscriptSyncError;
namespace se = domain::sync_event;

HappyEnvelope envelope(std::string id, std::int64_t seq, std::string json) {
  return HappyEnvelope{std::move(id), seq, support::Date{static_cast<double>(seq)}, std::nullopt, support::toBytes(json)};
}

std::string user(std::string text) {
  return R"({"role":"user","content":{"type":"text","text":")" + text + R"("}})";
}

template <class F>
std::optional<TranscriptSyncError> refusal(F&& f) {
  try {
    f();
  } catch (const support::Error& e) {
    if (e.is(TranscriptSyncError::identityConflict)) return TranscriptSyncError::identityConflict;
    if (e.is(TranscriptSyncError::capacityExceeded)) return TranscriptSyncError::capacityExceeded;
    if (e.is(TranscriptSyncError::versionConflict)) return TranscriptSyncError::versionConflict;
    if (e.is(TranscriptSyncError::staleRead)) return TranscriptSyncError::staleRead;
    throw;
  }
  return std::nullopt;
}

domain::SyncBudgetPolicy budget(std::int64_t maxEnvelopes) {
  domain::SyncBudgetPolicy policy = domain::SyncBudgetPolicy::production;
  policy.maxEnvelopeLedger = maxEnvelopes;
  return policy;
}

TEST(HappySyncState, AdmitAndRegisterRefuseWhatContradictsTheLedger) {
  HappySyncState ledger("s1", "h", domain::SyncBudgetPolicy::production);
  EXPECT_EQ(ledger.maxEnvelopeBytes(), 1048576);
  EXPECT_EQ(ledger.maxEnvelopes(), 100000);
  EXPECT_EQ(refusal([&] { ledger.admit(envelope("m", 0, "{}")); }), TranscriptSyncError::identityConflict);
  EXPECT_EQ(refusal([&] { ledger.admit(envelope("", 1, "{}")); }), TranscriptSyncError::identityConflict);
  EXPECT_EQ(refusal([&] { ledger.admit(envelope("m", 1, std::string(1048577, ' '))); }),
            TranscriptSyncError::capacityExceeded);
  EXPECT_EQ(refusal([&] { ledger.admit(envelope("m", 1, std::string(1048576, ' '))); }), std::nullopt);

  ledger.registerEnvelope(envelope("a", 1, user("x")));
  ledger.registerEnvelope(envelope("a", 1, user("x")));
  EXPECT_EQ(ledger.envelopeCount(), 1u);
  EXPECT_EQ(refusal([&] { ledger.registerEnvelope(envelope("a", 1, user("y"))); }),
            TranscriptSyncError::versionConflict);
  EXPECT_EQ(refusal([&] { ledger.registerEnvelope(envelope("b", 1, user("x"))); }),
            TranscriptSyncError::identityConflict);
  EXPECT_EQ(ledger.seq("a"), 1);
  EXPECT_EQ(ledger.seq("zz"), std::nullopt);

  HappySyncState small("s1", "h", budget(2));
  small.registerEnvelope(envelope("a", 1, user("x")));
  small.registerEnvelope(envelope("b", 2, user("x")));
  EXPECT_EQ(refusal([&] { small.registerEnvelope(envelope("c", 3, user("x"))); }),
            TranscriptSyncError::capacityExceeded);
  EXPECT_EQ(refusal([&] { small.mergeHistory({envelope("c", 3, user("x"))}, false); }),
            TranscriptSyncError::capacityExceeded);
  EXPECT_EQ(small.envelopeCount(), 2u);
}

TEST(HappySyncState, HistoryIsFedInSequenceOrderAndOlderHistoryRebuilds) {
  HappySyncState ledger("s1", "h", domain::SyncBudgetPolicy::production);
  auto merged = ledger.mergeHistory({envelope("c", 3, user("3")), envelope("a", 1, user("1")),
                                     envelope("b", 2, user("2"))},
                                    false);
  ASSERT_EQ(merged.snapshot.messages.size(), 3u);
  EXPECT_EQ(merged.snapshot.messages[0].id, "hmsg-a");
  EXPECT_EQ(merged.snapshot.messages[2].id, "hmsg-c");
  EXPECT_TRUE(merged.feeds.empty());

  HappySyncState live("s1", "h", domain::SyncBudgetPolicy::production);
  EXPECT_FALSE(live.ingestLive(envelope("e", 5, user("5")), false).events.empty());
  live.ingestLive(envelope("f", 6, user("6")), false);
  auto rebuilt = live.mergeHistory({envelope("c", 3, user("3"))}, true);
  ASSERT_EQ(rebuilt.snapshot.messages.size(), 3u);
  EXPECT_EQ(rebuilt.snapshot.messages[0].id, "hmsg-c");
  ASSERT_EQ(rebuilt.feeds.size(), 3u);
  EXPECT_EQ(rebuilt.feeds[0].source, HappyTraceSource::history);
  EXPECT_EQ(rebuilt.feeds[1].source, HappyTraceSource::socket);
  EXPECT_EQ(rebuilt.feeds[2].source, HappyTraceSource::socket);
  EXPECT_EQ(live.latestSeq(), 6);

  auto again = live.mergeHistory({envelope("c", 3, user("3")), envelope("e", 5, user("5"))}, true);
  EXPECT_TRUE(again.feeds.empty());
  EXPECT_EQ(again.snapshot.messages.size(), 3u);
  EXPECT_EQ(refusal([&] { live.mergeHistory({envelope("", 9, "{}"), envelope("g", 10, "{}")}, false); }),
            TranscriptSyncError::identityConflict);
  EXPECT_EQ(live.envelopeCount(), 3u);
  EXPECT_EQ(refusal([&] { live.mergeHistory({envelope("c", 3, user("other"))}, false); }),
            TranscriptSyncError::versionConflict);
}

TEST(HappySyncState, PayloadsPastTheRetentionLimitAreGivenUpAndARebuildThenAsksForAFreshRead) {
  const std::string body = user(std::string(100, 'x'));
  HappySyncState ledger("s1", "h", domain::SyncBudgetPolicy::production, 3 * static_cast<std::int64_t>(body.size()));
  for (int i = 10; i < 20; ++i) ledger.ingestLive(envelope("m" + std::to_string(i), i, body), false);
  EXPECT_LE(ledger.retainedPayloadBytes(), 3 * static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(ledger.envelopeCount(), 10u);
  // Identity is still checked for the messages whose payloads were given up.
  EXPECT_EQ(refusal([&] { ledger.registerEnvelope(envelope("m10", 10, user("other"))); }),
            TranscriptSyncError::versionConflict);
  ledger.registerEnvelope(envelope("m10", 10, body));
  // History newer than the translator still merges; older history cannot be
  // rebuilt from what is left.
  EXPECT_EQ(refusal([&] { ledger.mergeHistory({envelope("m20", 20, body)}, false); }), std::nullopt);
  EXPECT_EQ(refusal([&] { ledger.mergeHistory({envelope("m1", 1, body)}, false); }), TranscriptSyncError::staleRead);
  EXPECT_EQ(ledger.envelopeCount(), 11u);
  EXPECT_EQ(ledger.transcript().messages.size(), 11u);
}

}  // namespace happy_sync_state_test
