/*
 * Checks how permission questions turn a user's selections into the answers handed to a provider,
 * and how a whole request survives JSON. The first part runs a table through providerAnswers,
 * which either returns a complete map or refuses the whole set. The second part encodes a filled
 * request, then edits the JSON to show which gaps get a default and which ones throw.
 */
#include <gtest/gtest.h>

#include "domain/permission_request.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace permission_request_test {

using support::DecodeError;
using support::Json;
using Skip = PermissionQuestionSkip;
using Answers = std::optional<TextMap<std::string>>;
using Selections = TextMap<std::vector<std::string>>;

// Leaves the options without a second field value. Passing an empty label list gives a question
// that can only be answered with free text.
PermissionQuestion question(std::string id, std::string header, bool multiple = false, bool custom = false,
                            std::vector<std::string> labels = {"Yes", "No"}) {
  PermissionQuestion q{std::move(id), std::move(header), "Proceed?", {}, multiple, custom};
  for (auto& label : labels) q.options.push_back({std::move(label), std::nullopt});
  return q;
}

TEST(PermissionQuestion, ProviderAnswers) {
  const auto q1 = question("q1", "H1");
  const auto q2 = question("q2", "H2");
  const auto multi = question("m", "HM", true);
  const auto custom = question("c", "HC", false, true);
  const auto customMulti = question("cm", "HCM", true, true);
  const auto free = question("f", "HF", false, true, {});
  struct Case {
    const char* name;
    std::vector<PermissionQuestion> questions;
    // Keyed by question id, whereas the expected answers are keyed by question header.
    Selections selections;
    // With the question skip, an empty selection is simply left out. With the request skip, either
    // all questions are answered or none is; one of two is refused.
    std::optional<Skip> skip;
    // No value means the selections were refused. An empty map means they were accepted with
    // nothing answered, so the two must not be merged.
    Answers expected;
  };
  // Several answers are joined with a comma and a space in the given order, so {"No", "Yes"}
  // becomes "No, Yes". Custom text holding a comma is therefore refused on a multiple question,
  // where "a, b" would read as two answers, but accepted on a single one. Custom text cannot be
  // mixed with a label. Labels compare by canonical equivalence, so a composed and a decomposed
  // accent match, and the answer keeps the selected spelling. Repeated ids or headers are refused,
  // as they would collide as keys.
  const Case cases[] = {
      {"one answer", {q1}, {{"q1", {"Yes"}}}, std::nullopt, TextMap<std::string>{{"H1", "Yes"}}},
      {"empty without skip", {q1}, {{"q1", {}}}, std::nullopt, std::nullopt},
      {"empty with question skip", {q1}, {{"q1", {}}}, Skip::question, TextMap<std::string>{}},
      {"skipped entry still needed", {q1, q2}, {{"q1", {"Yes"}}}, Skip::question, std::nullopt},
      {"request skip, both answered", {q1, q2}, {{"q1", {"Yes"}}, {"q2", {"No"}}}, Skip::request,
       TextMap<std::string>{{"H1", "Yes"}, {"H2", "No"}}},
      {"request skip, none answered", {q1, q2}, {{"q1", {}}, {"q2", {}}}, Skip::request, TextMap<std::string>{}},
      {"request skip, one answered", {q1, q2}, {{"q1", {"Yes"}}, {"q2", {}}}, Skip::request, std::nullopt},
      {"multiple in given order", {multi}, {{"m", {"No", "Yes"}}}, std::nullopt, TextMap<std::string>{{"HM", "No, Yes"}}},
      {"two on a single question", {q1}, {{"q1", {"Yes", "No"}}}, std::nullopt, std::nullopt},
      {"repeated text", {multi}, {{"m", {"Yes", "Yes"}}}, std::nullopt, std::nullopt},
      {"trailing space", {q1}, {{"q1", {"Yes "}}}, std::nullopt, std::nullopt},
      {"leading newline", {q1}, {{"q1", {"\nYes"}}}, std::nullopt, std::nullopt},
      {"empty text", {custom}, {{"c", {""}}}, std::nullopt, std::nullopt},
      {"custom alone", {custom}, {{"c", {"Maybe later"}}}, std::nullopt, TextMap<std::string>{{"HC", "Maybe later"}}},
      {"custom not allowed", {q1}, {{"q1", {"Maybe"}}}, std::nullopt, std::nullopt},
      {"custom with a label", {customMulti}, {{"cm", {"Yes", "Other"}}}, std::nullopt, std::nullopt},
      {"custom with comma, single", {custom}, {{"c", {"a, b"}}}, std::nullopt, TextMap<std::string>{{"HC", "a, b"}}},
      {"custom with comma, multiple", {customMulti}, {{"cm", {"a, b"}}}, std::nullopt, std::nullopt},
      {"no options: custom only", {free}, {{"f", {"anything"}}}, std::nullopt, TextMap<std::string>{{"HF", "anything"}}},
      {"unknown id besides answers", {q1}, {{"q1", {"Yes"}}, {"zz", {"No"}}}, std::nullopt, std::nullopt},
      {"entry for another id only", {q1}, {{"zz", {"Yes"}}}, std::nullopt, std::nullopt},
      {"same header twice", {q1, question("q2", "H1")}, {{"q1", {"Yes"}}, {"q2", {"No"}}}, std::nullopt, std::nullopt},
      {"same id twice", {q1, question("q1", "H2")}, {{"q1", {"Yes"}}}, std::nullopt, std::nullopt},
      {"no questions", {}, {}, Skip::request, std::nullopt},
      {"canonically equal label", {question("q", "H", false, false, {"caf\xC3\xA9"})}, {{"q", {"cafe\xCC\x81"}}},
       std::nullopt, TextMap<std::string>{{"H", "cafe\xCC\x81"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionQuestion::providerAnswers(c.questions, c.selections, c.skip), c.expected) << c.name;
  }
}

// Fills the optional fields too, so the round trip covers them and the damage cases have something
// to remove.
PermissionRequest request() {
  PermissionRequest r;
  r.id = "r1";
  r.agentID = "a1";
  r.title = "Run tests?";
  r.detailText = "npm test";
  r.commandPreview = "npm test";
  r.actions = {{"allow", "Allow", PermissionActionStyle::approve}, {"deny", "Deny", PermissionActionStyle::deny}};
  r.kind = PermissionKind::question;
  r.createdAt = support::Date{736214400};
  r.questions = std::vector{question("q1", "H1")};
  r.questionSkip = Skip::request;
  return r;
}

TEST(PermissionRequest, JsonRoundTripAndDefaults) {
  // The same date form must be used for writing and reading, so these options go to every call in
  // the test.
  const support::JsonOptions iso{support::DateForm::iso8601};
  EXPECT_EQ(support::decodeJsonText<PermissionRequest>(support::encodeJsonText(request(), iso), iso), request());

  // Two keys are removed, one is set to null and one unknown key is added; decoding accepts all of
  // this.
  Json json = support::encodeJson(request(), iso);
  json.erase("kind");
  json.erase("commandPreview");
  json["questions"] = nullptr;
  json["unknown"] = 1;
  auto decoded = support::decodeJson<PermissionRequest>(json, iso);
  EXPECT_EQ(decoded.kind, PermissionKind::other);
  EXPECT_EQ(decoded.questions, std::nullopt);
  const Json again = support::encodeJson(decoded, iso);
  // The defaulted kind is written out, while absent optionals are omitted and not written as null.
  EXPECT_EQ(again["kind"], "other");
  EXPECT_FALSE(again.contains("commandPreview"));
  EXPECT_FALSE(again.contains("questions"));
  // A null kind gets the same default as a missing one.
  json["kind"] = nullptr;
  EXPECT_EQ(support::decodeJson<PermissionRequest>(json, iso).kind, PermissionKind::other);

  // Each entry breaks one thing. Unlike a missing kind, an unrecognised one throws, and "Tool"
  // shows that the spelling is case-sensitive. Missing required fields throw at each nesting
  // level, from the request down to an option.
  const std::pair<const char*, std::function<void(Json&)>> bad[] = {
      {"unknown kind", [](Json& j) { j["kind"] = "Tool"; }},
      {"unknown style", [](Json& j) { j["actions"][0]["style"] = "yes"; }},
      {"unknown skip", [](Json& j) { j["questionSkip"] = "all"; }},
      {"missing actions", [](Json& j) { j.erase("actions"); }},
      {"missing createdAt", [](Json& j) { j.erase("createdAt"); }},
      {"question without flag", [](Json& j) { j["questions"][0].erase("allowsCustomAnswer"); }},
      {"option without label", [](Json& j) { j["questions"][0]["options"][0].erase("label"); }},
  };
  for (const auto& [name, damage] : bad) {
    // Starts from fresh JSON each time, so the damage of one case does not carry into the next.
    Json damaged = support::encodeJson(request(), iso);
    damage(damaged);
    EXPECT_THROW(support::decodeJson<PermissionRequest>(damaged, iso), DecodeError) << name;
  }
  // Direct lookup reports an unknown word as no value, where decoding throws.
  EXPECT_EQ(support::enumFromRaw<PermissionKind>("Plan"), std::nullopt);
}

}  // namespace permission_request_test
}  // namespace varn::domain
