/*
 * Covers attention facts, which tie an occurrence in a conversation to a source, a version and a
 * target, and the list of issues kept beside them. One builder gives a well-formed completed fact,
 * and the tests change copies of it to check JSON, equality, well-formedness and succession.
 * Succession weighs an incoming fact against the stored one by version scope, version value and
 * content. The list test at the end is one running story in which each step starts from the issues
 * the previous step left, so its order matters.
 */
#include <gtest/gtest.h>

#include "domain/attention_issue.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace attention_test {

using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;
using support::Json;

const ConversationKey kKey{"h1", "a1"};

// Only the source version is a parameter, since the succession test compares facts by it. The
// version inside the target message stays at 3 whatever is passed.
AttentionFact completedFact(std::int64_t version = 1) {
  AttentionFact f;
  f.source = {AttentionSourceID{kKey, AttentionKind::completed, "turn-1", "g1"}, TranscriptCoordinate{"epoch", version}};
  f.target = AttentionTargetReply{"turn-1", AttentionMessageTarget{"m1", "g1", {"epoch", 3}, std::nullopt}};
  f.origin = AttentionFactOrigin::live;
  f.validity = AttentionFactValidity::current;
  f.isNewOccurrence = true;
  // Seconds are counted from 2001-01-01 UTC, so this is 2024-05-01T00:00:00Z, the text expected in
  // the JSON test.
  f.eventAt = support::Date{736214400};
  return f;
}

TEST(AttentionFact, JsonForm) {
  // The date form is an option of the call and is not recorded in the text, so the same option has
  // to be given when decoding.
  const support::JsonOptions iso{support::DateForm::iso8601};
  auto fact = completedFact();
  fact.resolution = AttentionResolutionAnswered{"in-1", "m2"};
  // A target or resolution is written as an object with a single key that names the case, and the
  // fields of that case sit one level below. Keys are sorted at every level.
  EXPECT_EQ(encodeJsonText(fact, iso),
            R"({"eventAt":"2024-05-01T00:00:00Z","isNewOccurrence":true,"origin":"live",)"
            R"("resolution":{"answered":{"inputID":"in-1","messageID":"m2"}},)"
            R"("source":{"id":{"generation":"g1","key":{"agentID":"a1","hostID":"h1"},"kind":"completed","objectID":"turn-1"},)"
            R"("version":{"scope":"epoch","value":1}},)"
            R"("target":{"reply":{"message":{"generation":"g1","messageID":"m1","version":{"scope":"epoch","value":3}},)"
            R"("turnID":"turn-1"}},"validity":"current"})");
  EXPECT_EQ(decodeJsonText<AttentionFact>(encodeJsonText(fact, iso), iso), fact);

  fact.eventAt.reset();
  fact.resolution.reset();
  // Absent optionals leave no key behind, and the default date form plays no part here because the
  // only date was reset.
  const auto bare = encodeJsonText(fact);
  EXPECT_EQ(bare.find("eventAt"), std::string::npos);
  EXPECT_EQ(bare.find("resolution"), std::string::npos);
  EXPECT_EQ(decodeJsonText<AttentionFact>(bare), fact);
}

TEST(AttentionFact, TargetsAndResolutionsDecode) {
  // A case without fields is still an object, an empty one. Null or true in its place is refused
  // below.
  const auto question = decodeJsonText<AttentionTarget>(R"({"question":{}})");
  EXPECT_EQ(question, AttentionTarget{AttentionTargetQuestion{}});
  // A question target here points to no message, whereas the reply target of the builder does.
  EXPECT_EQ(targetMessage(question), std::nullopt);
  EXPECT_EQ(encodeJsonText(question), R"({"question":{}})");
  EXPECT_EQ(decodeJsonText<AttentionTarget>(R"({"failure":{}})"), AttentionTarget{AttentionTargetFailure{}});
  // Keys that name no case are ignored when the keys are counted, so "permission" beside "note"
  // still counts as one.
  EXPECT_EQ(decodeJsonText<AttentionTarget>(R"({"permission":{},"note":1})"), AttentionTarget{AttentionTargetPermission{}});
  EXPECT_EQ(decodeJsonText<AttentionResolution>(R"({"recovered":{}})"),
            AttentionResolution{AttentionResolutionRecovered{}});
  EXPECT_TRUE(targetMessage(completedFact().target).has_value());

  // Two known keys and no known key fail with the same description. A null description means that
  // only the throw is checked and its wording is left open.
  const std::pair<std::string, const char*> bad[] = {
      {R"({"reply":{"turnID":"t"}})", nullptr},
      {R"({"reply":{},"failure":{}})", "Invalid number of keys found, expected one."},
      {R"({"other":{}})", "Invalid number of keys found, expected one."},
      {R"({"question":null})", nullptr},
  };
  for (const auto& [text, description] : bad) {
    try {
      decodeJsonText<AttentionTarget>(text);
      // Reached only if decoding did not throw, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << text;
    } catch (const DecodeError& e) {
      if (description) {
        EXPECT_EQ(e.description(), description) << text;
      }
    }
  }
  EXPECT_THROW(decodeJsonText<AttentionResolution>(R"({"recovered":true})"), DecodeError);
  EXPECT_THROW(decodeJsonText<AttentionResolution>(R"({"answered":{"inputID":"i"}})"), DecodeError);

  Json json = support::encodeJson(completedFact());
  // The flag has no default: a fact without it is refused, not read as false.
  json.erase("isNewOccurrence");
  EXPECT_THROW(support::decodeJson<AttentionFact>(json), DecodeError);
  json = support::encodeJson(completedFact());
  json["origin"] = "Live";
  EXPECT_THROW(support::decodeJson<AttentionFact>(json), DecodeError);
}

TEST(AttentionFact, EqualityAndHashing) {
  auto other = completedFact();
  other.source.version.value = 2;
  EXPECT_NE(other.source, completedFact().source);
  // Unequal values may share a hash in general. This check shows that the version takes part in
  // the hash for these two values.
  EXPECT_NE(std::hash<AttentionSourceReference>{}(other.source), std::hash<AttentionSourceReference>{}(completedFact().source));
  other = completedFact();
  other.eventAt = support::Date{1};
  EXPECT_NE(other, completedFact());
  constexpr auto kinds = support::allCases<AttentionKind>();
  // The order of the cases is checked as well as their number, so reordering the enumeration fails
  // here.
  EXPECT_EQ(std::vector(kinds.begin(), kinds.end()), (std::vector{AttentionKind::completed, AttentionKind::awaitingReply,
                                                                  AttentionKind::approval, AttentionKind::failure}));
}

TEST(AttentionFact, Invariants) {
  EXPECT_TRUE(completedFact().isWellFormed());
  // Each function breaks one rule of an otherwise well-formed fact. The last one works because the
  // builder's fact is a new occurrence, and a fact that comes from history may not claim to be
  // new.
  const std::pair<const char*, std::function<void(AttentionFact&)>> broken[] = {
      {"target of another kind", [](AttentionFact& f) { f.target = AttentionTargetQuestion{}; }},
      {"empty host", [](AttentionFact& f) { f.source.id.key.hostID.clear(); }},
      {"empty agent", [](AttentionFact& f) { f.source.id.key.agentID.clear(); }},
      {"empty object", [](AttentionFact& f) { f.source.id.objectID.clear(); }},
      {"empty generation", [](AttentionFact& f) { f.source.id.generation.clear(); }},
      {"empty scope", [](AttentionFact& f) { f.source.version.scope.clear(); }},
      {"negative version", [](AttentionFact& f) { f.source.version.value = -1; }},
      {"new from history", [](AttentionFact& f) { f.origin = AttentionFactOrigin::history; }},
  };
  for (const auto& [name, damage] : broken) {
    // A fresh fact for each entry keeps one damage from hiding another.
    auto fact = completedFact();
    damage(fact);
    EXPECT_FALSE(fact.isWellFormed()) << name;
  }
  // Zero is the lowest version allowed, and history is a valid origin once the fact no longer
  // claims to be new.
  auto zero = completedFact(0);
  zero.origin = AttentionFactOrigin::history;
  zero.isNewOccurrence = false;
  EXPECT_TRUE(zero.isWellFormed());
}

TEST(AttentionFact, Succession) {
  // Values are ordered only within one scope. Against a stored 5, an incoming 4 is stale and 6
  // replaces it, while 9 in another scope is a conflict although the number is larger. At an equal
  // version the content decides between duplicate and conflict.
  const auto stored = completedFact(5);
  auto incoming = completedFact(5);
  incoming.origin = AttentionFactOrigin::recovery;  // origin, validity and novelty do not count
  incoming.validity = AttentionFactValidity::historical;
  incoming.isNewOccurrence = false;
  EXPECT_EQ(attentionSuccession(stored, incoming), AttentionSuccession::duplicate);
  // The version is still 5, but the event time now differs, and one version may not stand for two
  // contents.
  incoming.eventAt = support::Date{0};
  EXPECT_EQ(attentionSuccession(stored, incoming), AttentionSuccession::versionConflict);
  EXPECT_EQ(attentionSuccession(stored, completedFact(4)), AttentionSuccession::stale);
  EXPECT_EQ(attentionSuccession(stored, completedFact(6)), AttentionSuccession::replaces);
  auto otherScope = completedFact(9);
  otherScope.source.version.scope = "epoch-2";
  EXPECT_EQ(attentionSuccession(stored, otherScope), AttentionSuccession::versionConflict);
  auto resolved = completedFact(5);
  // A resolution is content too, so resolving a fact needs a higher version to be taken as a
  // replacement.
  resolved.resolution = AttentionResolutionRecovered{};
  EXPECT_EQ(attentionSuccession(stored, resolved), AttentionSuccession::versionConflict);
}

TEST(AttentionIssue, JsonForm) {
  const AttentionIssue issue{kKey, AttentionKind::approval, std::nullopt, AttentionIssueCode::sourceUnavailable};
  const auto text = encodeJsonText(issue);
  EXPECT_EQ(text, R"({"code":"sourceUnavailable","key":{"agentID":"a1","hostID":"h1"},"kind":"approval"})");
  // A null object id reads the same as an absent one, and both stand for an issue of the whole
  // kind.
  EXPECT_EQ(decodeJsonText<AttentionIssue>(
                R"({"code":"sourceUnavailable","key":{"agentID":"a1","hostID":"h1"},"kind":"approval","objectID":null})"),
            issue);
  EXPECT_THROW(decodeJsonText<AttentionIssue>(
                   R"({"code":"somethingElse","key":{"agentID":"a1","hostID":"h1"},"kind":"approval"})"),
               DecodeError);
  EXPECT_THROW(decodeJsonText<AttentionIssue>(R"({"code":"sourceUnavailable","kind":"approval"})"), DecodeError);
}

TEST(AttentionIssue, ListRules) {
  using namespace AttentionIssueRules;
  const auto source = completedFact().source.id;
  std::vector<AttentionIssue> issues;

  // Two refusals with different codes leave two issues; an equal one is not repeated.
  EXPECT_TRUE(refuse(issues, source, AttentionIssueCode::targetUnavailable));
  EXPECT_TRUE(refuse(issues, source, AttentionIssueCode::versionConflict));
  // The result is true although nothing is added: it depends on the code given and not on whether
  // the list grew.
  EXPECT_TRUE(refuse(issues, source, AttentionIssueCode::versionConflict));
  EXPECT_EQ(issues.size(), 2u);
  // An issue of the whole kind, and one of another object, of another kind.
  const AttentionIssue wholeKind{kKey, AttentionKind::completed, std::nullopt, AttentionIssueCode::sourceUnavailable};
  const AttentionIssue otherObject{kKey, AttentionKind::completed, "turn-2", AttentionIssueCode::sourceUnavailable};
  const AttentionIssue otherKind{kKey, AttentionKind::approval, std::nullopt, AttentionIssueCode::sourceUnavailable};
  // None of the three matches a stored issue, so the two refusals become five entries.
  report(issues, {wholeKind, otherObject, otherKind});
  EXPECT_EQ(issues.size(), 5u);

  // Accepting removes both refusals and the whole-kind issue; no eventAt adds orderUnavailable.
  auto unordered = completedFact();
  unordered.eventAt.reset();
  // Three of the five go and one comes, which leaves three. Those that stay keep their order and
  // the new one is put last.
  accept(issues, unordered);
  const AttentionIssue order{kKey, AttentionKind::completed, "turn-1", AttentionIssueCode::orderUnavailable};
  EXPECT_EQ(issues, (std::vector{otherObject, otherKind, order}));
  EXPECT_FALSE(refuse(issues, source, AttentionIssueCode::orderUnavailable));  // no rejection, no repeat
  EXPECT_EQ(issues.size(), 3u);

  // A duplicate keeps orderUnavailable.
  refuse(issues, source, AttentionIssueCode::versionConflict);
  // The conflict added just before is cleared as on a normal acceptance. The order issue stays
  // even though this fact carries an event time.
  acceptDuplicate(issues, completedFact());
  EXPECT_EQ(issues, (std::vector{otherObject, otherKind, order}));

  // A reported issue that differs only in code replaces the stored one and moves to the end.
  auto recoded = otherObject;
  // Key, kind and object stay the same, and these three decide which stored issue is replaced.
  recoded.code = AttentionIssueCode::identityConflict;
  EXPECT_NE(recoded, otherObject);
  // The old entry is taken out and the new one appended, so the order changes while the size stays
  // at three.
  report(issues, {recoded});
  EXPECT_EQ(issues, (std::vector{otherKind, order, recoded}));
  // Equal to the last: the list does not change.
  const auto before = issues;
  report(issues, {recoded});
  EXPECT_EQ(issues, before);
}

}  // namespace attention_test
}  // namespace varn::domain
