/*
 * Runs session messages through the inbound parser and checks which variant each becomes and what
 * its fields hold. A text goes through raw() to a JSON value and then to
 * PaseoInboundSession::parse, after which as<T>() gives the chosen variant or null. Messages the
 * parser cannot place come back as Unknown instead of an error, so many cases check the fallback
 * as closely as the fields. The timeline cases start from one reply that passes every check and
 * spoil a single part at a time.
 */
#include "bridges/paseo/wire/paseo_inbound_session.h"

#include <gtest/gtest.h>

#include "bridges/paseo/wire/tests/wire_test_support.h"

namespace varn::paseo {
namespace paseo_inbound_session_test {

using namespace inbound;
using wire_testing::raw;

PaseoInboundSession parse(std::string_view text) { return PaseoInboundSession::parse(raw(text)); }

// The marker returned for a recognised message matches no expected type, so a wrong classification
// shows up as a readable mismatch instead of a null dereference.
std::string unknownType(const PaseoInboundSession& session) {
  const auto* unknown = session.as<Unknown>();
  return unknown ? unknown->type : "<not unknown>";
}

TEST(PaseoInboundSession, MalformedAndUnknownMessages) {
  // Without a string "type" there is no name to report, so "malformed" stands in. Later cases do
  // have one, and Unknown carries it unchanged.
  EXPECT_EQ(unknownType(parse("[1]")), "malformed");
  EXPECT_EQ(unknownType(parse("{}")), "malformed");
  EXPECT_EQ(unknownType(parse(R"({"type":3})")), "malformed");
  EXPECT_EQ(unknownType(parse(R"({"type":"agent_created"})")), "agent_created");
  EXPECT_EQ(unknownType(parse(R"({"type":"file_explorer_response","payload":{}})")), "file_explorer_response");
  // A known type can still end as Unknown when its payload does not fit: here the kind is
  // "remove", whereas an "upsert" with an agent is read as an AgentStatus.
  EXPECT_EQ(unknownType(parse(R"({"type":"agent_update","payload":{"kind":"remove","agent":{"id":"a"}}})")),
            "agent_update");
  EXPECT_EQ(unknownType(parse(R"({"type":"providers_snapshot_update","payload":{"cwd":null,"entries":[]}})")),
            "providers_snapshot_update");
  // The same type with a payload is read as a RequestPayload further down; without one it stays
  // unknown.
  EXPECT_EQ(unknownType(parse(R"({"type":"agent.fork_context.response"})")), "agent.fork_context.response");
}

TEST(PaseoInboundSession, StatusAndVersions) {
  // The requestId turns this status into a reply that a waiting request can claim, and the payload
  // keeps its three members, "x" included. Without the id the same status is a plain Status.
  const auto created = parse(R"({"type":"status","payload":{"status":"agent_created","requestId":"r","x":1}})");
  ASSERT_TRUE(created.as<RequestPayload>());
  EXPECT_EQ(created.as<RequestPayload>()->requestId, "r");
  EXPECT_EQ(created.as<RequestPayload>()->payload.size(), 3u);
  const auto bare = parse(R"({"type":"status","payload":{"status":"agent_created"}})");
  ASSERT_TRUE(bare.as<Status>());
  EXPECT_EQ(bare.as<Status>()->status, "agent_created");
  // A missing payload still gives a Status, with an empty text.
  EXPECT_EQ(parse(R"({"type":"status"})").as<Status>()->status, "");

  const struct {
    std::string version;
    // A version passes with 1 to 64 characters: 64 letters are accepted and 65 are not. A space or
    // a slash refuses the whole text instead of being stripped, while dots, "-", "+" and "_" are
    // allowed.
    bool passes;
  } versions[] = {{std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"1 2", false},
                  {"1/2", false},              {"", false},                   {"0.7.0-rc.1+build_5", true}};
  for (const auto& c : versions) {
    EXPECT_EQ(PaseoInboundSession::sanitizedVersion(c.version).has_value(), c.passes) << c.version;
  }
  EXPECT_EQ(parse(R"({"type":"status","payload":{"status":"server_info","version":"0.7.1"}})").as<Status>()->serverVersion,
            "0.7.1");
}

TEST(PaseoInboundSession, GenericRepliesAndForkContext) {
  // Five members go in and four come out: "extra" is removed, and the null error is kept and
  // counted. This differs from the agent_created status above, whose unknown member survives.
  const auto fork = parse(
      R"({"type":"agent.fork_context.response","payload":{"requestId":"r","agentId":"a","extra":1,"error":null,"itemCount":2}})");
  ASSERT_TRUE(fork.as<RequestPayload>());
  EXPECT_EQ(fork.as<RequestPayload>()->payload.size(), 4u);
  EXPECT_EQ(PaseoRawJSON::memberAt(fork.as<RequestPayload>()->payload, "extra"), nullptr);
  EXPECT_EQ(*fork.requestId(), "r");
  // With no payload the message falls back to the type itself, and the id is empty rather than
  // absent.
  EXPECT_EQ(parse(R"({"type":"rpc_error"})").as<RpcError>()->message, "rpc_error");
  EXPECT_EQ(parse(R"({"type":"rpc_error"})").as<RpcError>()->requestId, "");
  // A notice is expected to be an object. An empty one still counts as a notice, with empty text,
  // while a bare string is not taken as one.
  EXPECT_EQ(parse(R"({"type":"agent.config.apply.response","payload":{"notice":{}}})").as<ConfigApplyResponse>()->notice, "");
  EXPECT_FALSE(parse(R"({"type":"agent.config.apply.response","payload":{"notice":"x"}})").as<ConfigApplyResponse>()->notice);
}

TEST(PaseoInboundSession, SubagentLists) {
  // Builds 600 well-formed subagents with distinct ids, so that the size limit of 512 is the one
  // reason for the list to shrink.
  std::string many;
  for (int i = 0; i < 600; ++i) {
    if (i > 0) many += ",";
    many += R"({"provider":"dodiv","parentAgentId":"p","toolCallId":"c","id":"s)" + std::to_string(i) +
            R"(","status":"running","title":"t"})";
  }
  const auto capped = parse(R"({"type":"agent.provider_subagents.list.response","payload":{"requestId":"r","parentAgentId":"p","error":null,"subagents":[)" +
                            many + "]}}");
  ASSERT_TRUE(capped.as<ProviderSubagentList>()->subagents);
  EXPECT_EQ(capped.as<ProviderSubagentList>()->subagents->size(), 512u);
  // The error member has to be present, as null, for the list to count. Left out, even a valid
  // empty list gives no value, which keeps "no subagents" apart from "not known".
  const auto noError = parse(
      R"({"type":"agent.provider_subagents.list.response","payload":{"requestId":"r","parentAgentId":"p","subagents":[]}})");
  EXPECT_FALSE(noError.as<ProviderSubagentList>()->subagents);
  const auto updated = parse(
      R"({"type":"agent.provider_subagents.update","payload":{"kind":"upsert","subagent":{"provider":"dodiv","parentAgentId":"p","toolCallId":"c","id":"s","status":"completed","title":"t"}}})");
  ASSERT_TRUE(updated.as<ProviderSubagentUpdated>());
}

TEST(PaseoInboundSession, AgentListsKeepTheOuterProject) {
  // The first entry wraps its agent, so the project is looked for beside the agent and the inner
  // one is ignored. The second is the agent itself and keeps its own project. The string "x" is
  // skipped without failing the list.
  const auto list = parse(
      R"({"type":"fetch_agents_response","payload":{"requestId":"r","entries":[{"agent":{"id":"a","project":{"projectName":"inner"}}},{"id":"b","project":{"projectName":"own"}},"x"]}})");
  const auto* agents = list.as<FetchAgentsResponse>();
  ASSERT_EQ(agents->entries.size(), 2u);
  EXPECT_FALSE(agents->entries[0].project);
  EXPECT_EQ(agents->entries[1].project->projectName, "own");
  // An update follows the wrapped form: the project stands next to the agent in the payload.
  const auto upsert = parse(
      R"({"type":"agent_update","payload":{"kind":"upsert","agent":{"id":"a"},"project":{"projectName":"outer"}}})");
  EXPECT_EQ(upsert.as<AgentStatus>()->info.project->projectName, "outer");
}

TEST(PaseoInboundSession, AgentStreams) {
  const auto stream = [](std::string_view payload) {
    return *parse(std::string(R"({"type":"agent_stream","payload":)") + std::string(payload) + "}").as<AgentStream>();
  };
  // An empty text is still a text and is not replaced by the title; the title serves when text is
  // missing.
  EXPECT_EQ(stream(R"({"event":{"item":{"text":"","title":"t"}}})").itemText, "");
  EXPECT_EQ(stream(R"({"event":{"item":{"title":"t"}}})").itemText, "t");
  // Usage keeps whole numbers alone, so 1.5 and the string are dropped. When nothing is left the
  // map is absent, not empty.
  EXPECT_EQ(stream(R"({"event":{"usage":{"a":1,"b":1.5,"c":"x"}}})").usage,
            (std::map<std::string, std::int64_t>{{"a", 1}}));
  EXPECT_FALSE(stream(R"({"event":{"usage":{"c":"x"}}})").usage);
  // 1e300 does not fit a 64-bit integer and gives no value. A fraction is cut towards zero, so 7.9
  // becomes 7, unlike in the usage map.
  EXPECT_FALSE(stream(R"({"seq":1e300})").seq);
  EXPECT_FALSE(stream(R"({"seq":"3"})").seq);
  EXPECT_EQ(stream(R"({"seq":7.9})").seq, 7);
  const AgentStream empty = stream("{}");
  EXPECT_EQ(empty.agentId, "");
  EXPECT_EQ(empty.eventType, "");
}

TEST(PaseoInboundSession, TimelineRepliesAndTheirProofs) {
  // The complete chain: all epochs are "e", the four flags are present and false, and the entries
  // cover 1 to 2 and 3 to 5 without a hole, from the start cursor's 1 to the end cursor's 5,
  // inside the window 1 to 9.
  const std::string proved =
      R"("requestId":"r","agentId":"a","epoch":"e","gap":false,"staleCursor":false,"reset":false,"hasNewer":false,)"
      R"("startCursor":{"epoch":"e","seq":1},"endCursor":{"epoch":"e","seq":5},"window":{"minSeq":1,"maxSeq":9},)"
      R"("entries":[{"seqStart":1,"seqEnd":2},{"seqStart":3,"seqEnd":5}])";
  const auto timeline = [](const std::string& payload) {
    return *parse(R"({"type":"fetch_agent_timeline_response","payload":{)" + payload + "}}").as<TimelineResponse>();
  };
  const TimelineResponse good = timeline(proved);
  EXPECT_TRUE(good.paging.provesCursorContinuity);
  ASSERT_EQ(good.entries.size(), 2u);
  // An entry takes its seqEnd as seq, here 5 from the range 3 to 5. maxSeq and minSeq come from
  // the window, startSeq from the start cursor.
  EXPECT_EQ(good.entries[1].seq, 5);
  EXPECT_EQ(good.maxSeq, 9);
  EXPECT_EQ(good.paging.startSeq, 1);
  EXPECT_EQ(good.paging.minSeq, 1);
  EXPECT_FALSE(good.projectedMessages);
  std::string withString = proved;
  // The count 11 is the length of the text searched for, and the later replacements depend on such
  // counts too; change both together. The stray string is skipped as an entry but still breaks the
  // proof, since something in the page went unread.
  withString.replace(withString.find(R"("entries":[)"), 11, R"("entries":["x",)");
  EXPECT_EQ(timeline(withString).entries.size(), 2u);
  EXPECT_FALSE(timeline(withString).paging.provesCursorContinuity);

  // A missing flag is not taken as false: continuity has to be stated to be proved.
  std::string noGap = proved;
  noGap.replace(noGap.find(R"("gap":false,)"), 12, "");
  EXPECT_FALSE(timeline(noGap).paging.provesCursorContinuity);
  // The second range now runs from 6 to 5. The proof fails, yet both entries are still delivered.
  std::string backwards = proved;
  backwards.replace(backwards.find(R"({"seqStart":3,"seqEnd":5})"), 25, R"({"seqStart":6,"seqEnd":5})");
  EXPECT_FALSE(timeline(backwards).paging.provesCursorContinuity);
  EXPECT_EQ(timeline(backwards).entries.size(), 2u);
  // The start cursor belongs to another epoch, so its sequence number cannot be compared with the
  // rest. It is still reported as 1.
  std::string otherEpoch = proved;
  otherEpoch.replace(otherEpoch.find(R"({"epoch":"e","seq":1})"), 21, R"({"epoch":"f","seq":1})");
  EXPECT_FALSE(timeline(otherEpoch).paging.provesCursorContinuity);
  EXPECT_EQ(timeline(otherEpoch).paging.startSeq, 1);

  // The thread id needs a session id in UUID form and also the continuity proof: the last case
  // keeps the valid UUID, drops the gap flag and gets no id.
  const std::string dodiv =
      proved + R"(,"agent":{"id":"a","provider":"dodiv","persistence":{"sessionId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})";
  EXPECT_TRUE(timeline(dodiv).paging.dodivThreadID);
  std::string notUuid = dodiv;
  notUuid.replace(notUuid.find("E621E1F8"), 8, "nope");
  EXPECT_FALSE(timeline(notUuid).paging.dodivThreadID);
  std::string dodivNoGap = dodiv;
  dodivNoGap.replace(dodivNoGap.find(R"("gap":false,)"), 12, "");
  EXPECT_FALSE(timeline(dodivNoGap).paging.dodivThreadID);
}

}  // namespace paseo_inbound_session_test
}  // namespace varn::paseo
