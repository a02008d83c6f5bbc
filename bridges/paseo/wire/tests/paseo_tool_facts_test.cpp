/*
 * Checks how a timeline item is reduced to a PaseoToolFact: its name, status, call id, summary,
 * body and flags. Each test passes item JSON through the fact helper, which returns nothing when
 * no tool can be named. Many cases come in pairs that differ in one field, such as the item type
 * or the status, to pin down which field decides the result. Checks that dereference the result
 * directly rely on the fact being present.
 */
#include "bridges/paseo/wire/paseo_tool_facts.h"

#include <gtest/gtest.h>

#include "bridges/paseo/wire/tests/wire_test_support.h"

namespace varn::paseo {
namespace paseo_tool_facts_test {

using domain::ToolCallBody;
using wire_testing::object;

// Throws for text that is not a JSON object, so an empty result comes from the parser under test
// and not from a typing mistake in the case.
std::optional<PaseoToolFact> fact(std::string_view item) { return PaseoToolFacts::parse(object(item)); }

TEST(PaseoToolFacts, NamesTheToolOrGivesNoFact) {
  const auto todo = fact(R"({"type":"todo","items":[{"text":"a","completed":false}]})");
  ASSERT_TRUE(todo);
  EXPECT_EQ(todo->name, "todo_write");
  EXPECT_EQ(todo->callID, "");
  EXPECT_EQ(todo->status, "completed");
  // Without items the fact remains and just its summary is missing.
  ASSERT_TRUE(fact(R"({"type":"todo"})"));
  EXPECT_FALSE(fact(R"({"type":"todo"})")->summary);

  // A reasoning item gives no fact even when it has a name, whereas an unfamiliar or missing type
  // is accepted on the strength of the name.
  EXPECT_FALSE(fact(R"({"type":"reasoning","name":"shell"})"));
  EXPECT_EQ(fact(R"({"type":"whatever","name":"grep"})")->name, "grep");
  EXPECT_EQ(fact(R"({"name":"grep"})")->name, "grep");
  // The "tool: " prefix is removed from the name.
  EXPECT_EQ(fact(R"({"type":"tool_call","name":"tool: shell"})")->name, "shell");
  // When the name is missing, the detail type can supply it: "sub_agent" becomes "agent", but
  // "unknown" names nothing.
  EXPECT_EQ(fact(R"({"type":"tool_call","detail":{"type":"sub_agent"}})")->name, "agent");
  EXPECT_FALSE(fact(R"({"type":"tool_call","detail":{"type":"unknown"}})"));
  EXPECT_FALSE(fact(R"({"type":"tool_call"})"));
}

TEST(PaseoToolFacts, StatusNoteAndExitCode) {
  const auto noStatus = fact(R"({"type":"tool_call","name":"shell","detail":{"type":"shell","exitCode":0}})");
  EXPECT_EQ(noStatus->status, "completed");
  EXPECT_FALSE(noStatus->exitCode);  // the status as read is absent
  // An exit code needs a status that was really sent; it may be negative.
  EXPECT_EQ(fact(R"({"name":"shell","status":"failed","detail":{"type":"shell","exitCode":-2}})")->exitCode, -2);

  // The note is kept to one line, so the line break in the message becomes a space.
  EXPECT_EQ(fact(R"({"name":"x","status":"failed","error":{"message":"two\nwords"}})")->note, "two words");
  // The error may also be a plain string; its 200 characters are cut to 180.
  const std::string longError(200, 'e');
  EXPECT_EQ(fact(R"({"name":"x","status":"failed","error":")" + longError + R"("})")->note, std::string(180, 'e'));
  // An error text beside the status "completed" is not turned into a note.
  EXPECT_FALSE(fact(R"({"name":"x","status":"completed","error":"boom"})")->note);
}

TEST(PaseoToolFacts, FileDenialAliasOnlyForProvenDenials) {
  // The request id here equals the callId of the items below, which together with "denied" marks
  // the failure as a refused permission.
  const std::string metadata = R"("metadata":{"denied":true,"permissionRequestId":"permission-abc"})";
  // The prefix "permission-" is cut from the call id, leaving "abc", and the full id is kept as
  // the alias.
  const auto patch = fact(R"({"name":"apply_patch","status":"failed","callId":"permission-abc",)" + metadata + "}");
  EXPECT_EQ(patch->callID, "abc");
  EXPECT_EQ(patch->rawFileDenialAliasID, "permission-abc");
  // Nothing would be left after cutting the prefix, so the id stays whole and there is no alias.
  const auto bare = fact(
      R"({"name":"apply_patch","status":"failed","callId":"permission-","metadata":{"denied":true,"permissionRequestId":"permission-"}})");
  EXPECT_EQ(bare->callID, "permission-");
  EXPECT_FALSE(bare->rawFileDenialAliasID);
  // The same denied shell call is tried twice: without a type it gets no alias, as "tool_call" it
  // does.
  const std::string shell = R"("name":"shell","status":"failed","callId":"permission-abc",)" + metadata;
  EXPECT_FALSE(fact("{" + shell + R"(,"detail":{"type":"shell"}})")->rawFileDenialAliasID);
  EXPECT_TRUE(fact(R"({"type":"tool_call",)" + shell + R"(,"detail":{"type":"shell"}})")->rawFileDenialAliasID);
}

TEST(PaseoToolFacts, SummariesAreOneLineAndCapped) {
  // One character over the limit, so exactly the last one is lost.
  const std::string longPath(401, 'p');
  EXPECT_EQ(fact(R"({"name":"read","detail":{"type":"read","filePath":")" + longPath + R"("}})")->summary,
            std::string(400, 'p'));
  // A command of nothing but whitespace counts as no summary, not as an empty one.
  EXPECT_FALSE(fact(R"({"name":"shell","detail":{"type":"shell","command":" \n "}})")->summary);
  EXPECT_EQ(fact(R"({"name":"x","detail":{"type":"plain_text","text":"t"}})")->summary, "t");
  // The label wins over the text when both are there.
  EXPECT_EQ(fact(R"({"name":"x","detail":{"type":"plain_text","label":"l","text":"t"}})")->summary, "l");
  EXPECT_EQ(fact(R"({"name":"x","detail":{"type":"worktree_setup","worktreePath":"/w"}})")->summary, "/w");
  EXPECT_FALSE(fact(R"({"name":"x","detail":{"type":"mystery","text":"t"}})")->summary);
}

TEST(PaseoToolFacts, BodiesByDetailType) {
  // The offset becomes the first line number and the limit the line count; a negative or
  // fractional offset is dropped while the body stays.
  const auto read = fact(R"({"name":"read","detail":{"type":"read","content":"a\nb","offset":10,"limit":50}})");
  ASSERT_TRUE(read->body);
  EXPECT_EQ(read->body->text, "a\nb");
  EXPECT_EQ(read->body->startLine, 10);
  EXPECT_EQ(read->body->lineLimit, 50);
  EXPECT_FALSE(fact(R"({"name":"read","detail":{"type":"read","content":"a","offset":-1}})")->body->startLine);
  EXPECT_FALSE(fact(R"({"name":"read","detail":{"type":"read","content":"a","offset":2.5}})")->body->startLine);

  // The old string is missing, so the replacement has an empty first text and the new string as
  // its second.
  const auto replacement = fact(R"({"name":"edit","detail":{"type":"edit","newString":"new"}})");
  EXPECT_EQ(replacement->body->style, ToolCallBody::Style::replacement);
  EXPECT_EQ(replacement->body->text, "");
  EXPECT_EQ(replacement->body->secondary, "new");

  // Paths are trimmed, and the empty one and the number are skipped, leaving two lines. The
  // negative match count is dropped without touching the file count.
  const auto search = fact(
      R"({"name":"grep","detail":{"type":"search","filePaths":["  /a  ","",3,"/b"],"numMatches":-2,"numFiles":2}})");
  EXPECT_EQ(search->body->text, "/a\n/b");
  EXPECT_FALSE(search->body->matchCount);
  EXPECT_EQ(search->body->fileCount, 2);
  // Each web result gives its title or, failing that, its url; the third has neither and adds no
  // line.
  const auto web = fact(
      R"({"name":"web","detail":{"type":"search","webResults":[{"title":"T"},{"url":"u"},{"title":" ","url":""}]}})");
  EXPECT_EQ(web->body->text, "T\nu");
}

TEST(PaseoToolFacts, CompletedEditsTakeTheirPatchFromMetadata) {
  // The diff is put into the JSON as it stands, so callers pass raw strings in which \n is still a
  // JSON escape.
  const auto edit = [](std::string_view diff) {
    return fact(std::string(R"({"name":"edit","status":"completed","detail":{"type":"edit","filePath":"/f.txt",)"
                            R"("oldString":"old","newString":"new"},"metadata":{"filediff":{"file":"/f.txt"},"diff":")") +
                std::string(diff) + R"("}})");
  };
  // The "Index:" line is cut off, so the body starts at the first hunk.
  const auto patched = edit(R"(Index: /f.txt\n@@ -1 +1 @@\n-old\n+new\n)");
  EXPECT_EQ(patched->body->style, ToolCallBody::Style::diff);
  EXPECT_TRUE(patched->body->text.starts_with("@@ -1 +1 @@"));
  // The patch goes on to a second file, so it does not describe this edit alone; the body falls
  // back to the old and new strings.
  const auto twoFiles = edit(R"(Index: /f.txt\n@@ -1 +1 @@\n-old\n+new\ndiff --git a/g b/g\n)");
  EXPECT_EQ(twoFiles->body->style, ToolCallBody::Style::replacement);
}

TEST(PaseoToolFacts, PlanApprovalAndSubagentFlags) {
  const std::string plan = R"("name":"plan_approval","detail":{"type":"plan","text":"p"},"metadata":{"approved":false})";
  // This expects a present value of false, a plan that was turned down. The two checks after it
  // expect no value at all, because the call is still running or the item is not a tool call.
  EXPECT_EQ(fact(R"({"type":"tool_call","status":"completed",)" + plan + "}")->planApproved, false);
  EXPECT_FALSE(fact(R"({"type":"tool_call","status":"running",)" + plan + "}")->planApproved);
  EXPECT_FALSE(fact(R"({"type":"other","status":"completed",)" + plan + "}")->planApproved);
  EXPECT_TRUE(fact(R"({"type":"tool_call","name":"agent","detail":{"type":"sub_agent"}})")->isProviderSubagentTool);
  // The same name and detail without the "tool_call" type do not set the flag.
  EXPECT_FALSE(fact(R"({"name":"agent","detail":{"type":"sub_agent"}})")->isProviderSubagentTool);
}

}  // namespace paseo_tool_facts_test
}  // namespace varn::paseo
