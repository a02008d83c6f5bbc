/*
 * Checks which messages on screen count as read, how failed visibility saves are kept and where a
 * permission request is placed. The reading tests lay out rows, then ask the context for targets
 * with the current generation and a lookup from id to message. An answer needs an ended
 * restoration and a real layout made in the same screenful. The permission tests call static
 * functions on hand-built facts and need no context.
 */
#include <gtest/gtest.h>

#include "domain/chat_message.h"
#include "domain/permission_request.h"
#include "session/attention_ledger.h"
#include "timeline/tests/presentation_test_support.h"

namespace varn::timeline {
namespace ordinary_reads_test {

using namespace presentation_support;
using domain::ChatMessage;

// The defaults give a message that can become a target once it has a position; tests change one
// property at a time to have it left out.
ChatMessage message(std::string id, std::optional<domain::TranscriptCoordinate> position, std::string agent = "a1",
                    domain::MessageRole role = domain::MessageRole::agent) {
  ChatMessage m;
  m.id = std::move(id);
  m.agentID = std::move(agent);
  m.role = role;
  m.position = std::move(position);
  return m;
}

// A context whose restoration has ended, on screen with one real layout.
struct Reading : ContextFixture {
  Reading() {
    context->setActive(true);
    // A new context starts with its restoration in flight, and no target is given until that ends.
    context->setReadingRestoreInFlight(false);
  }
  std::vector<std::string> targets(const std::vector<ChatMessage>& messages) {
    std::map<std::string, ChatMessage> byID;
    std::vector<std::pair<std::string, double>> rows;
    for (const ChatMessage& m : messages) {
      byID.emplace(m.id, m);
      // At 50 points a row, the six rows of the largest case take 300 of the screen's 600 points,
      // so lack of room does not explain a missing target.
      rows.emplace_back(m.id, 50);
    }
    layout(rows);
    std::vector<std::string> ids;
    for (const ChatMessage& m : context->ordinaryReadTargets(context->visibleGeneration(), [&](const std::string& id) {
           const auto found = byID.find(id);
           return found == byID.end() ? std::nullopt : std::optional<ChatMessage>(found->second);
         })) {
      ids.push_back(m.id);
    }
    return ids;
  }
};

TEST(Readability, AFrameThatOnlyTouchesTheViewportOrAnOldGenerationIsNotRead) {
  ContextFixture f;
  f.context->setActive(true);
  const support::Uuid generation = f.context->visibleGeneration();
  EXPECT_TRUE(f.context->isReadable(rect(100, 50), screen(), generation));
  // The screen ends at 600, so this row shares an edge with it but no area.
  EXPECT_FALSE(f.context->isReadable(rect(600, 50), screen(), generation));
  // Lies inside the screen but has no height, so nothing of it can be seen.
  EXPECT_FALSE(f.context->isReadable(rect(100, 0), screen(), generation));
  f.context->setActive(false);
  f.context->setActive(true);
  // The frame accepted above, refused now only because its generation has passed.
  EXPECT_FALSE(f.context->isReadable(rect(100, 50), screen(), generation));
}

TEST(OrdinaryReads, NothingIsReadWhileTheFirstRestorationRuns) {
  // The plain fixture is used because Reading would end the restoration. The row is laid out on an
  // active screen and its message has a position, leaving the restoration as the reason for the
  // empty answer.
  ContextFixture f;
  f.context->setActive(true);
  f.layout({{"m", 50}});
  EXPECT_TRUE(f.context
                  ->ordinaryReadTargets(f.context->visibleGeneration(),
                                        [](const std::string& id) { return message(id, domain::TranscriptCoordinate{"s", 1}); })
                  .empty());
}

TEST(OrdinaryReads, OneTargetPerScopeTheFurthestOnAndOnlyThisConversationsAgentReplies) {
  Reading r;
  // Scope s holds 5 and 9, so b wins; t has only c. The user's 20 and the other agent's 30 are
  // further on in s, so they must be dropped before the furthest is chosen, or they would hide b.
  // A message without a position has no scope to stand in.
  EXPECT_EQ(r.targets({message("a", domain::TranscriptCoordinate{"s", 5}), message("b", domain::TranscriptCoordinate{"s", 9}),
                       message("c", domain::TranscriptCoordinate{"t", 1}),
                       message("user", domain::TranscriptCoordinate{"s", 20}, "a1", domain::MessageRole::user),
                       message("other", domain::TranscriptCoordinate{"s", 30}, "a2"), message("loose", std::nullopt)}),
            (std::vector<std::string>{"b", "c"}));
}

TEST(OrdinaryReads, ABareViewportChangeWaitsForTheNextRealLayout) {
  Reading r;
  ASSERT_FALSE(r.targets({message("a", domain::TranscriptCoordinate{"s", 5})}).empty());
  // The last argument tells a real layout from a bare viewport change. Frames and viewport are the
  // same in both updates, so that flag alone makes the target go and come back.
  r.context->update(r.context->messageFrames(), r.context->readableFrames(), rect(5, 600), false);
  const auto answer = [](const std::string& id) { return message(id, domain::TranscriptCoordinate{"s", 5}); };
  EXPECT_TRUE(r.context->ordinaryReadTargets(r.context->visibleGeneration(), answer).empty());
  r.context->update(r.context->messageFrames(), r.context->readableFrames(), rect(5, 600), true);
  EXPECT_FALSE(r.context->ordinaryReadTargets(r.context->visibleGeneration(), answer).empty());
  // A new screenful reads nothing until its own real layout.
  r.context->setActive(false);
  r.context->setActive(true);
  EXPECT_TRUE(r.context->ordinaryReadTargets(r.context->visibleGeneration(), answer).empty());
}

// Equal arguments give equal sources, which lets a test record the same failure twice or pair a
// request with its fact.
domain::AttentionSourceReference approval(std::string request, domain::AttentionKind kind = domain::AttentionKind::approval) {
  domain::AttentionSourceReference source;
  source.id.key = domain::ConversationKey{"h1", "a1"};
  source.id.kind = kind;
  source.id.objectID = std::move(request);
  source.id.generation = "g1";
  source.version = domain::TranscriptCoordinate{"s", 3};
  return source;
}

session::AttentionReason reason(const domain::AttentionSourceReference& source,
                                std::optional<domain::AttentionMessageTarget> target) {
  domain::AttentionFact fact;
  fact.source = source;
  // The inner target is optional: without it the fact still concerns a permission but names no
  // message, which is the unanchored case.
  fact.target = domain::AttentionTargetPermission{std::move(target)};
  return session::AttentionReason(fact, std::nullopt, true, std::nullopt);
}

TEST(VisibilitySaves, FailuresAreKeptOnceAndASuccessClearsThem) {
  ContextFixture f;
  int told = 0;
  f.context->observe([&](ConversationPresentationContext::Member) { ++told; });
  f.context->recordVisibilitySaveResult(approval("r1"), false);
  f.context->recordVisibilitySaveResult(approval("r1"), false);
  EXPECT_EQ(f.context->visibilitySaveErrors().size(), 1u);
  EXPECT_EQ(told, 2);  // every record tells
  // Success for the same source removes the kept failure; the two failed records before it had
  // left one entry, not two.
  f.context->recordVisibilitySaveResult(approval("r1"), true);
  EXPECT_FALSE(f.context->hasVisibilitySaveErrors());
}

TEST(PermissionPlacement, ARequestStandsAtTheRevisionItsOpenFactNames) {
  domain::PermissionRequest request;
  request.id = "r1";
  request.agentID = "a1";
  ChatMessage at = message("m", domain::TranscriptCoordinate{"s", 4});
  // Differs from the position's 4 on purpose: the target names 7, so the match must be made on the
  // message's version and not on its position.
  at.version = domain::TranscriptCoordinate{"s", 7};
  const domain::AttentionSourceReference source = approval("r1");
  const domain::AttentionMessageTarget target{"m", "g1", domain::TranscriptCoordinate{"s", 7}, std::nullopt};
  domain::AttentionMessageTarget older = target;
  older.version.value = 6;
  using C = ConversationPresentationContext;
  EXPECT_TRUE(C::permissionIsAssociated(request, source, {reason(source, target)}, at));
  EXPECT_FALSE(C::permissionIsAssociated(request, source, {reason(source, older)}, at));
  EXPECT_FALSE(C::permissionIsAssociated(request, std::nullopt, {reason(source, target)}, at));
  // Source and target are those of the accepted call, so the acknowledgement alone makes the fact
  // stop placing the request.
  session::AttentionReason credited = reason(source, target);
  credited.credential = session::credential::AcknowledgedFailure{source};
  EXPECT_FALSE(C::permissionIsAssociated(request, source, {credited}, at));
  session::AttentionReason historical = reason(source, target);
  // Again a single change from the accepted call: a fact that is only historical no longer places
  // the request.
  historical.fact.validity = domain::AttentionFactValidity::historical;
  EXPECT_FALSE(C::permissionIsAssociated(request, source, {historical}, at));

  EXPECT_TRUE(C::permissionIsUnanchored(request, source, {reason(source, std::nullopt)}));
  EXPECT_FALSE(C::permissionIsUnanchored(request, source, {reason(source, target)}));
  // Has no target, like the accepted unanchored call, and differs from it only in kind, so a
  // missing target is not enough.
  const domain::AttentionSourceReference failure = approval("r1", domain::AttentionKind::failure);
  EXPECT_FALSE(C::permissionIsUnanchored(request, failure, {reason(failure, std::nullopt)}));
}

}  // namespace ordinary_reads_test
}  // namespace varn::timeline
