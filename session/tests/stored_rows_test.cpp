#include "session/stored_rows.h"

#include <gtest/gtest.h>

#include "session/tests/session_test_support.h"
#include "support/json_codec.h"

namespace stored_rows_test {

using namespace varn::domain;
using varn::session::AgentRow;
using varn::session::MessageRow;
using varn::session::PermissionRow;
using varn::session::TurnRow;
using varn::session::testing::at;
using varn::session::testing::positioned;

TEST(StoredRows, AMessageRoundTripsExceptItsClientIdAndPhase) {
  ChatMessage message = positioned("m1", "a1", "e1", 7);
  message.version = at("e1", 9);
  message.turnID = "t1";
  message.sourceMessageID = "src";
  message.clientMessageID = "client";
  message.agentPhase = AgentMessagePhase::finalAnswer;
  message.createdAt = varn::support::Date{736214400.25};
  message.identityMerge = TranscriptIdentityMerge{"a1", "m1", at("e1", 7), "m", {{7, 7}}, std::nullopt};
  const MessageRow row = MessageRow::from(message, "h1");
  EXPECT_EQ(row.positionScope, "e1");
  EXPECT_EQ(row.positionValue, 7);
  EXPECT_EQ(row.createdAt, 736214400.25);
  EXPECT_EQ(row.role, "agent");
  EXPECT_EQ(row.partsJSON, R"([{"text":{"_0":{"content":"text of m1","thinking":false}}}])");
  ChatMessage expected = message;
  expected.clientMessageID.reset();
  expected.agentPhase.reset();
  EXPECT_EQ(row.toDomain(), expected);

  const MessageRow bare = MessageRow::from(varn::session::testing::textMessage("m2", "a1", "x"), "h1");
  EXPECT_FALSE(bare.positionScope || bare.positionValue || bare.versionScope || bare.identityMergeJSON);
  EXPECT_FALSE(bare.toDomain().position);
}

TEST(StoredRows, UnknownRawValuesReadAsTheirFallbacksAndPartialCoordinatesAsStated) {
  MessageRow row = MessageRow::from(positioned("m1", "a1", "e1", 7), "h1");
  row.role = "assistant";
  row.state = "queued";
  row.positionValue.reset();
  row.versionScope = "e1";
  const ChatMessage message = row.toDomain();
  EXPECT_EQ(message.role, MessageRole::agent);
  EXPECT_EQ(message.state, MessageState::done);
  EXPECT_EQ(message.position, at("e1", 0));
  EXPECT_FALSE(message.version);

  for (const std::string parts : {"{}", "not json"}) {
    row.partsJSON = parts;
    EXPECT_THROW(row.toDomain(), varn::support::DecodeError) << parts;
  }
  row.partsJSON = "[]";
  row.identityMergeJSON = "{";
  EXPECT_THROW(row.toDomain(), varn::support::DecodeError);
}

TEST(StoredRows, TurnsPermissionsAndAgentsReadBackWithTheirFallbacks) {
  ChatTurn turn = varn::session::testing::turn("t1", "a1", TurnStatus::completed);
  turn.usage = UsageSample{10, 20, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  turn.version = at("e1", 3);
  TurnRow turnRow = TurnRow::from(turn, "h");
  EXPECT_EQ(turnRow.toDomain(), turn);
  turnRow.usageJSON = "broken";
  turnRow.status = "paused";
  EXPECT_FALSE(turnRow.toDomain().usage);
  EXPECT_EQ(turnRow.toDomain().status, TurnStatus::completed);

  PermissionRequest request;
  request.id = "p1";
  request.agentID = "a1";
  request.title = "Run?";
  request.detailText = "ls";
  request.actions = {PermissionAction{"ok", "Allow", PermissionActionStyle::approve}};
  request.kind = PermissionKind::tool;
  request.questions = std::vector<PermissionQuestion>{};
  PermissionRow permission = PermissionRow::from(request, "h");
  PermissionRequest expected = request;
  expected.questions.reset();
  EXPECT_EQ(permission.toDomain(), expected);
  permission.kind = "approval";
  EXPECT_EQ(permission.toDomain().kind, PermissionKind::other);
  permission.actionsJSON = "[{";
  EXPECT_THROW(permission.toDomain(), varn::support::DecodeError);

  AgentSummary agent;
  agent.id = "a1";
  agent.hostID = "h";
  agent.title = "T";
  agent.status = AgentStatus::working;
  agent.projectAssociation = ProjectAssociation{ProjectAssociationExplicitNone{ExecutionTarget{"h", "m"}}};
  agent.paseoApprovalModeID = "auto";
  AgentRow agentRow = AgentRow::from(agent, "h");
  EXPECT_FALSE(agentRow.providerID);
  AgentSummary back = agent;
  back.paseoApprovalModeID.reset();
  EXPECT_EQ(agentRow.toDomain(), back);
  agentRow.status = "sleeping";
  agentRow.projectAssociation = "nope";
  EXPECT_EQ(agentRow.toDomain().status, AgentStatus::unknown);
  EXPECT_FALSE(agentRow.toDomain().projectAssociation);
}

}  // namespace stored_rows_test
