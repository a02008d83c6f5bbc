#include <gtest/gtest.h>

#include "net/tests/net_test_support.h"
#include "net/tolm_net_log.h"
#include "support/json_library.h"

namespace varn::net {
namespace tolm_net_log_test {

using observability::LogLevel;
using observability::private_;
using observability::public_;
using support::Json;

struct TolmNetLogTest : ::testing::Test {
  testing::LogCapture capture;

  Json only() {
    const auto records = capture.records("relay.net");
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? Json() : records.back();
  }
};

TEST_F(TolmNetLogTest, EmitWritesExactlyTheCallersRecordAtEachLevel) {
  for (const LogLevel level : support::allCases<LogLevel>()) {
    TolmNetLog::emit(TolmNetLog::Event::reconnect, level, "conn-1", {{"delayMs", public_("250")}});
  }
  TolmNetLog::emit(TolmNetLog::Event::connect, LogLevel::error, std::nullopt, {{"token", private_("secret")}});
  const auto records = capture.records("relay.net");
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i]["level"], support::rawValue(support::allCases<LogLevel>()[i]));
    EXPECT_EQ(records[i]["message"], "relay.net.reconnect");
    EXPECT_EQ(records[i]["corr"], "conn-1");
    EXPECT_EQ(records[i]["fields"], (Json{{"delayMs", "250"}}));
    EXPECT_FALSE(records[i].contains("event"));
  }
  EXPECT_EQ(records[5]["message"], "relay.net.connect");
  EXPECT_FALSE(records[5].contains("corr"));
  EXPECT_EQ(records[5]["fields"], (Json{{"token", "<redacted>"}}));
}

TEST_F(TolmNetLogTest, TimeoutGateIsTheKindWhateverTheCallerPassed) {
  TolmNetLog::emitTimeout(TolmNetLog::TimeoutKind::heartbeat, LogLevel::warning, "ABC",
                          {{"gate", public_("x")}, {"connID", public_("42")}});
  const Json record = only();
  EXPECT_EQ(record["message"], "relay.net.timeout");
  EXPECT_EQ(record["level"], "warning");
  EXPECT_EQ(record["corr"], "ABC");
  EXPECT_EQ(record["fields"], (Json{{"gate", "heartbeat"}, {"connID", "42"}}));
}

TEST_F(TolmNetLogTest, HeartbeatRecordsCarryTheTwelveCharacterConnectionKey) {
  TolmNetLog::emitHeartbeat(TolmNetLog::HeartbeatKind::keepaliveSent, support::Uuid{}, LogLevel::debug);
  TolmNetLog::emitHeartbeat(TolmNetLog::HeartbeatKind::sessionMiss,
                            *support::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), LogLevel::info);
  const auto records = capture.records("relay.net", "relay.net.heartbeat");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["corr"], "00000000-000");
  EXPECT_EQ(records[0]["level"], "debug");
  EXPECT_EQ(records[0]["fields"], (Json{{"conn", "00000000-000"}, {"kind", "keepalive-sent"}}));
  EXPECT_EQ(records[1]["corr"], "E621E1F8-C36");
  EXPECT_EQ(records[1]["fields"], (Json{{"conn", "E621E1F8-C36"}, {"kind", "session-miss"}}));
}

TEST_F(TolmNetLogTest, PathRecordsAreInfo) {
  TolmNetLog::emitPath("restored", std::nullopt);
  const Json record = only();
  EXPECT_EQ(record["message"], "relay.net.path");
  EXPECT_EQ(record["level"], "info");
  EXPECT_EQ(record["fields"], (Json{{"edge", "restored"}}));
}

TEST(TolmNetLogVocabulary, ResolvesEarlierNamesAndRawValuesExactly) {
  EXPECT_EQ(TolmNetLog::resolve("sessionClosed"), "relay.net.reconnect");
  EXPECT_EQ(TolmNetLog::resolve("heartbeatTimeout"), "relay.net.timeout(heartbeat)");
  EXPECT_EQ(TolmNetLog::resolve("semantic_lost"), "relay.net.silence");
  EXPECT_EQ(TolmNetLog::resolve("relay.net.reconnect"), std::nullopt);
  EXPECT_EQ(TolmNetLog::resolve("SessionClosed"), std::nullopt);

  EXPECT_EQ(support::enumFromRaw<TolmNetLog::Event>("relay.net.path"), TolmNetLog::Event::path);
  EXPECT_EQ(support::enumFromRaw<TolmNetLog::Event>("relay.net"), std::nullopt);
  EXPECT_EQ(support::enumFromRaw<TolmNetLog::TimeoutKind>("handshake"), TolmNetLog::TimeoutKind::handshake);
  EXPECT_EQ(support::enumFromRaw<TolmNetLog::HeartbeatKind>("keepalive-failed"),
            TolmNetLog::HeartbeatKind::keepaliveFailed);
  EXPECT_EQ(support::allCases<TolmNetLog::Event>().size(), 6u);
}

}  // namespace tolm_net_log_test
}  // namespace varn::net
