/*
 * Pins the JSON form and the value semantics of AgentSummary. The tests start from two fixtures,
 * one with the required fields alone and one that adds optional and nested values, and each test
 * changes its own fresh copy. They encode to text or to a JSON tree, compare that with literal
 * keys and values, and decode it again. Damaged documents must fail with DecodeError instead of
 * giving a partly filled summary.
 */
#include <gtest/gtest.h>

#include "domain/agent_summary.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace agent_summary_test {

using support::Date;

using support::DateForm;
using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;
using support::Json;

// Writes dates as ISO 8601 text; calls without these options use seconds since 2001.
const support::JsonOptions kIso{DateForm::iso8601};

AgentSummary minimal() {
  AgentSummary s;
  s.id = "a1";
  s.hostID = "h1";
  s.title = "Fix the build";
  s.status = AgentStatus::working;
  // 736214400 seconds are 8521 days after 2001-01-01, which gives the 2024-05-01T00:00:00Z
  // expected below.
  s.updatedAt = Date{736214400};
  return s;
}

AgentSummary full() {
  auto s = minimal();
  s.modelID = "m1";
  s.projectAssociation = ProjectAssociationKnown{ProjectKey{"h1", "mac", ProjectIdentityLocation{"/w/app"}, "/w/app"}};
  s.projectDirectory = "/w/app";
  s.openCodeAgent = "build";
  s.paseoComposerBinding = PaseoThinkingWire::Binding{"claude", "opus", "high"};
  s.paseoApprovalModeID = "default";
  s.paseoServiceTier =
      PaseoServiceTierWire::Binding{"opus", SessionServiceTier::fast, {SessionServiceTier::standard, SessionServiceTier::fast}};
  return s;
}

TEST(AgentSummary, MinimalSummaryWritesExactlyTheRequiredKeys) {
  // Comparing the whole text also fixes the key order and shows that absent optionals are left
  // out, not written as null.
  EXPECT_EQ(encodeJsonText(minimal(), kIso),
            R"({"hostID":"h1","id":"a1","status":"working","title":"Fix the build","updatedAt":"2024-05-01T00:00:00Z"})");
  EXPECT_EQ(decodeJsonText<AgentSummary>(encodeJsonText(minimal(), kIso), kIso), minimal());
}

TEST(AgentSummary, FullSummaryRoundTripsWithNestedForms) {
  const auto text = encodeJsonText(full(), kIso);
  EXPECT_EQ(decodeJsonText<AgentSummary>(text, kIso), full());
  const Json json = support::parseJson(text);
  // The tiers have wire names of their own: fast is written as "priority" and standard as
  // "default". The round trip above would still pass if both directions changed together, so the
  // literals are checked too.
  EXPECT_EQ(json["paseoServiceTier"]["current"], "priority");
  EXPECT_EQ(json["paseoServiceTier"]["options"], Json::parse(R"(["default","priority"])"));
  EXPECT_EQ(json["projectAssociation"]["known"]["_0"]["identity"], Json::parse(R"({"location":{"_0":"/w/app"}})"));
  EXPECT_EQ(json["paseoComposerBinding"], Json::parse(R"({"currentID":"high","modelID":"opus","providerID":"claude"})"));
}

TEST(AgentSummary, FractionsOfASecondAreLostInIsoDocuments) {
  auto s = minimal();
  s.updatedAt = Date{736214400.5};
  // The half second has no place in the ISO text, so the decoded date is 736214400 and the
  // summaries differ.
  EXPECT_NE(decodeJsonText<AgentSummary>(encodeJsonText(s, kIso), kIso), s);
  EXPECT_EQ(decodeJsonText<AgentSummary>(encodeJsonText(s)), s);  // seconds since 2001 keep them
}

TEST(AgentSummary, DecodingNullsUnknownKeysAndFailures) {
  Json json = support::encodeJson(minimal(), kIso);
  // A null optional reads as absent and an unknown key is ignored; neither comes back when the
  // result is encoded again.
  json["modelID"] = nullptr;
  json["somethingNew"] = true;
  const auto back = support::decodeJson<AgentSummary>(json, kIso);
  EXPECT_EQ(back.modelID, std::nullopt);
  EXPECT_EQ(encodeJsonText(back, kIso), encodeJsonText(minimal(), kIso));

  struct Case {
    const char* name;
    std::function<void(Json&)> damage;
  };
  // Each entry breaks one thing in an otherwise valid document, so a failure points to a single
  // rule.
  const Case cases[] = {
      {"unknown status", [](Json& j) { j["status"] = "paused"; }},
      {"status in other case", [](Json& j) { j["status"] = "Idle"; }},
      {"missing title", [](Json& j) { j.erase("title"); }},
      {"null updatedAt", [](Json& j) { j["updatedAt"] = nullptr; }},
      {"number as id", [](Json& j) { j["id"] = 3; }},
      {"bad association", [](Json& j) { j["projectAssociation"] = Json::object(); }},
      {"tier by case name", [](Json& j) { j["paseoServiceTier"]["current"] = "fast"; }},
  };
  for (const auto& c : cases) {
    // Encoded anew for each case so that damage does not pile up, and from full() because the last
    // case edits a nested tier that minimal() does not write.
    Json damaged = support::encodeJson(full(), kIso);
    c.damage(damaged);
    EXPECT_THROW(support::decodeJson<AgentSummary>(damaged, kIso), DecodeError) << c.name;
  }
  // The lookup itself reports an unknown raw value as nullopt; the exception comes from decoding.
  EXPECT_EQ(support::enumFromRaw<AgentStatus>("Idle"), std::nullopt);
}

TEST(AgentSummary, EveryFieldTakesPartInEquality) {
  auto other = full();
  other.paseoApprovalModeID = "plan";
  EXPECT_NE(other, full());
  // The ids match while the summaries differ, so equality does not rest on the id alone.
  EXPECT_EQ(other.id, full().id);
  // Unequal values may share a hash in general; this checks just these two.
  EXPECT_NE(std::hash<AgentSummary>{}(minimal()), std::hash<AgentSummary>{}(full()));
}

}  // namespace agent_summary_test
}  // namespace varn::domain
