/*
 * Checks two small value types: the plan exit request with its response, tied together by an
 * attempt id, and the fork attachment, which decides whether it belongs to a thread selection. The
 * first is tested through construction and a JSON round trip. The second starts from a matching
 * pair and changes one thing at a time, so each refusal has a single cause.
 */
#include <gtest/gtest.h>

#include "domain/host_protocols.h"  // declares these types ahead; must agree
#include "domain/paseo_fork_attachment.h"
#include "domain/paseo_plan_exit.h"
#include "domain/thread_selection.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace paseo_plan_exit_test {

AttentionSourceReference planSource() {
  AttentionSourceReference source;
  source.id.key = ConversationKey{"h1", "a1"};
  source.id.kind = AttentionKind::approval;
  source.id.objectID = "perm-1";
  source.id.generation = "g1";
  source.version = TranscriptCoordinate{"ep", 3};
  return source;
}

TEST(PaseoPlanExit, RequestsAndResponses) {
  // Both requests have equal sources, so the differing attempts show that each request draws its
  // own. The response copies the attempt of the request it answers.
  const PaseoPlanExit::Request first(planSource());
  const PaseoPlanExit::Request second(planSource());
  EXPECT_NE(first.attempt, second.attempt);
  const PaseoPlanExit::Response response(first, PaseoPlanExit::Outcome::confirmed);
  EXPECT_EQ(response.attempt, first.attempt);

  const std::string json = support::encodeJsonText(response);
  EXPECT_EQ(json, R"({"attempt":")" + first.attempt.text() + R"(","outcome":"confirmed"})");
  EXPECT_EQ(support::decodeJsonText<PaseoPlanExit::Response>(json), response);
  EXPECT_EQ(support::decodeJsonText<PaseoPlanExit::Request>(support::encodeJsonText(first)), first);
  // The attempt is valid, so the capital letter in the outcome is what makes decoding fail.
  EXPECT_THROW(support::decodeJsonText<PaseoPlanExit::Response>(R"({"attempt":")" + first.attempt.text() +
                                                                R"(","outcome":"Confirmed"})"),
               support::DecodeError);
  EXPECT_THROW(support::decodeJsonText<PaseoPlanExit::Request>(R"({"attempt":"x"})"), support::DecodeError);
}

TEST(PaseoForkAttachment, Matches) {
  // The text is exactly as long as allowed. It matches below, so the limit is inclusive, and the
  // later push_back of one byte goes over it.
  const PaseoForkAttachment attachment{ConversationKey{"h1", "a1"}, "/w/proj",
                                       support::Bytes(PaseoForkAttachment::maximumTextBytes, 'x')};
  ThreadSelection selection;
  selection.hostID = "h1";
  selection.projectID = "/w/proj";
  EXPECT_TRUE(attachment.matches(selection));

  // Takes the base by value, so a change never leaks into the next case.
  const auto changed = [](auto base, auto change) {
    change(base);
    return base;
  };
  // The selection matches with eco unset or set to "paseo"; another value refuses it.
  EXPECT_TRUE(attachment.matches(changed(selection, [](auto& s) { s.eco = "paseo"; })));
  EXPECT_FALSE(attachment.matches(changed(selection, [](auto& s) { s.eco = "happy"; })));
  EXPECT_FALSE(attachment.matches(changed(selection, [](auto& s) { s.hostID.reset(); })));
  EXPECT_FALSE(attachment.matches(changed(selection, [](auto& s) { s.projectID.reset(); })));
  EXPECT_FALSE(attachment.matches(changed(selection, [](auto& s) { s.hostID = "h2"; })));
  EXPECT_FALSE(attachment.matches(changed(selection, [](auto& s) { s.projectID = "/w/other"; })));

  // Both sides get the same relative path, so they still agree, and the refusal comes from the
  // missing leading slash.
  ThreadSelection relative = selection;
  relative.projectID = "w/proj";
  EXPECT_FALSE(changed(attachment, [](auto& a) { a.projectID = "w/proj"; }).matches(relative));
  EXPECT_FALSE(changed(attachment, [](auto& a) { a.source.agentID = ""; }).matches(selection));
  EXPECT_FALSE(changed(attachment, [](auto& a) { a.text.clear(); }).matches(selection));
  EXPECT_FALSE(changed(attachment, [](auto& a) { a.text.push_back('x'); }).matches(selection));
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so this text is not
  // valid UTF-8.
  EXPECT_FALSE(changed(attachment, [](auto& a) { a.text = {0xC3, 0x28}; }).matches(selection));
}

}  // namespace paseo_plan_exit_test
}  // namespace varn::domain
