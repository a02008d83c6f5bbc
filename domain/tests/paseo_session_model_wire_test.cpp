/*
 * Checks the JSON messages that list an agent's models, apply one, or ask for the receipt of an
 * earlier apply. The intent of a request decides which fields it may carry and which outcomes a
 * response may give. The tests go from exact text and the journal key, through validity and
 * matching, to the translation of a response into a change result. Response construction does not
 * enforce the rules, so badly paired messages can be built and then refused by matches.
 */
#include <gtest/gtest.h>

#include "domain/paseo_session_model_wire.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace paseo_session_model_wire_test {

using support::decodeJsonText;
using support::encodeJsonText;

const support::Uuid kID = *support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string kIDText = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// --- session model -------------------------------------------------------------------

namespace Model = PaseoSessionModelWire;
using Model::Intent;

// Repeated ids are kept, so a test can form a list with duplicates. Each display name is filled,
// as in "Model m1", because a blank one makes a snapshot fail to match.
std::vector<domain::ModelDescriptor> models(std::initializer_list<const char*> ids) {
  std::vector<domain::ModelDescriptor> out;
  for (const char* id : ids) out.push_back({id, std::string("Model ") + id, std::nullopt});
  return out;
}

TEST(PaseoSessionModelWire, GoldenMessagesAndJournalKey) {
  const Model::Request apply(kID, "a1", Intent::apply, "m1");
  const std::string json = R"({"agentID":"a1","eco":"paseo","id":")" + kIDText +
                           R"(","intent":"apply","kind":"paseoSessionModel","modelID":"m1","v":1})";
  EXPECT_EQ(encodeJsonText(apply), json);
  EXPECT_EQ(decodeJsonText<Model::Request>(json), apply);
  // The response takes its id and agent from the request. The context window is written as a plain
  // number when present.
  EXPECT_EQ(encodeJsonText(Model::Response(Model::Request(kID, "a1", Intent::catalog, std::nullopt),
                                           Model::Outcome::snapshot, "m1",
                                           std::vector<domain::ModelDescriptor>{{"m1", "One", 200000}})),
            R"({"agentID":"a1","currentModelID":"m1","id":")" + kIDText +
                R"(","kind":"paseoSessionModelResponse","models":[{"contextWindow":200000,"displayName":"One",)"
                R"("id":"m1"}],"outcome":"snapshot"})");
  // The other fields are well formed; "switch" is no known intent, so decoding throws.
  EXPECT_THROW(decodeJsonText<Model::Request>(R"({"v":1,"eco":"paseo","kind":"paseoSessionModel","id":")" + kIDText +
                                              R"(","agentID":"a","intent":"switch"})"),
               support::DecodeError);

  const auto id = *support::Uuid::parse("00000000-0000-0000-0000-00000000000a");
  // The key joins a fixed word, the given text and the id in upper case, although the id was
  // parsed from lower-case text.
  EXPECT_EQ(Model::Request(id, "a", Intent::apply, "m").journalKey("phone-1"),
            "session-model:phone-1:00000000-0000-0000-0000-00000000000A");
  // Intent and model stay out of the key, so a receipt with the same id arrives at the entry of
  // its apply. Adding either one would break that lookup.
  EXPECT_EQ(Model::Request(id, "a", Intent::receipt, std::nullopt).journalKey("phone-1"),
            Model::Request(id, "a", Intent::apply, "m").journalKey("phone-1"));
  // An empty text keeps its place, which leaves two colons in a row.
  EXPECT_EQ(Model::Request(id, "a", Intent::apply, "m").journalKey(""),
            "session-model::00000000-0000-0000-0000-00000000000A");
}

TEST(PaseoSessionModelWire, RequestValidity) {
  // An apply must name a model, while a catalog or receipt request must not.
  EXPECT_TRUE(Model::Request(kID, "a", Intent::apply, "m").isValid());
  EXPECT_FALSE(Model::Request(kID, "a", Intent::apply, std::nullopt).isValid());
  EXPECT_FALSE(Model::Request(kID, "a", Intent::catalog, "m").isValid());
  EXPECT_FALSE(Model::Request(kID, "a", Intent::receipt, "m").isValid());
  EXPECT_TRUE(Model::Request(kID, "a", Intent::receipt, std::nullopt).isValid());
  EXPECT_FALSE(Model::Request(kID, "", Intent::catalog, std::nullopt).isValid());
  // One byte past 512 is refused; the other fields match the valid apply above.
  EXPECT_FALSE(Model::Request(kID, "a", Intent::apply, std::string(513, 'm')).isValid());
}

TEST(PaseoSessionModelWire, Matching) {
  const Model::Request catalog(kID, "a1", Intent::catalog, std::nullopt);
  const Model::Request apply(kID, "a1", Intent::apply, "m1");
  const Model::Request receipt(kID, "a1", Intent::receipt, std::nullopt);
  std::vector<domain::ModelDescriptor> many;
  // 128 distinct models, m0 to m127, are accepted in a snapshot; the copy with one more is
  // refused.
  for (int i = 0; i < 128; ++i) many.push_back({"m" + std::to_string(i), "M", std::nullopt});
  auto tooMany = many;
  tooMany.push_back({"extra", "X", std::nullopt});
  auto blankName = models({"m1"});
  blankName[0].displayName = "";
  using O = Model::Outcome;
  EXPECT_TRUE(Model::Response(catalog, O::snapshot, std::nullopt, many).matches(catalog));
  EXPECT_FALSE(Model::Response(catalog, O::snapshot, std::nullopt, tooMany).matches(catalog));
  EXPECT_FALSE(Model::Response(catalog, O::snapshot, std::nullopt, models({"m1", "m1"})).matches(catalog));
  EXPECT_FALSE(Model::Response(catalog, O::snapshot, std::nullopt, blankName).matches(catalog));
  // The current model need not be in the list, so a model that is no longer offered can still be
  // reported.
  EXPECT_TRUE(Model::Response(catalog, O::snapshot, "elsewhere", models({"m1"})).matches(catalog));
  // A snapshot answers only a catalog request, even when its list is well formed.
  EXPECT_FALSE(Model::Response(apply, O::snapshot, std::nullopt, models({"m1"})).matches(apply));
  // For an apply, the confirmed model must equal the requested one: m1 matches and m2 does not.
  EXPECT_TRUE(Model::Response(apply, O::confirmed, "m1").matches(apply));
  EXPECT_FALSE(Model::Response(apply, O::confirmed, "m2").matches(apply));
  // A receipt request names no model, so there is nothing to compare and m2 is accepted.
  EXPECT_TRUE(Model::Response(receipt, O::confirmed, "m2").matches(receipt));
  // A confirmation may not carry a model list, even if the confirmed model is in it.
  EXPECT_FALSE(Model::Response(apply, O::confirmed, "m1", models({"m1"})).matches(apply));
  // A catalog request changes nothing, so neither rejected nor unknown can answer it.
  EXPECT_FALSE(Model::Response(catalog, O::rejected).matches(catalog));
  EXPECT_FALSE(Model::Response(catalog, O::unknown).matches(catalog));
  EXPECT_TRUE(Model::Response(apply, O::rejected).matches(apply));
  // Unavailable is the one outcome here that fits all three intents.
  for (const auto& request : {catalog, apply, receipt}) {
    EXPECT_TRUE(Model::Response(request, O::unavailable).matches(request));
  }
  Model::Response otherAgent(apply, O::confirmed, "m1");
  otherAgent.agentID = "a2";
  EXPECT_FALSE(otherAgent.matches(apply));
  // The request itself must be valid before any outcome counts: this apply lacks a model, so even
  // unavailable fails to match.
  const Model::Request invalid(kID, "a1", Intent::apply, std::nullopt);
  EXPECT_FALSE(Model::Response(invalid, O::unavailable).matches(invalid));
}

TEST(PaseoSessionModelWire, ChangeResultAndUnavailableModel) {
  const Model::Request apply(kID, "a1", Intent::apply, "m1");
  const Model::Request catalog(kID, "a1", Intent::catalog, std::nullopt);
  using O = Model::Outcome;
  EXPECT_EQ(Model::Response(apply, O::confirmed, "m1").changeResult(),
            domain::ModelChangeResult(domain::ModelChangeConfirmed{"m1"}));
  // Without a model name the confirmation cannot say what was set, so the result is unknown and
  // not confirmed.
  EXPECT_EQ(Model::Response(apply, O::confirmed).changeResult(), domain::ModelChangeResult(domain::ModelChangeUnknown{}));
  // The outcome word itself becomes the reason text, which keeps rejected and unavailable apart.
  EXPECT_EQ(Model::Response(apply, O::rejected).changeResult(),
            domain::ModelChangeResult(domain::ModelChangeRejected{"rejected"}));
  EXPECT_EQ(Model::Response(apply, O::unavailable).changeResult(),
            domain::ModelChangeResult(domain::ModelChangeRejected{"unavailable"}));
  EXPECT_EQ(Model::Response(catalog, O::snapshot).changeResult(),
            domain::ModelChangeResult(domain::ModelChangeUnknown{}));

  // True only when a list is present and lacks the asked model: m1 is missing from {m2}. With no
  // list at all, or no model to ask about, the answer is false, since absence was not shown.
  EXPECT_TRUE(Model::Response(catalog, O::snapshot, "m1", models({"m2"})).reportsUnavailableModel("m1"));
  EXPECT_FALSE(Model::Response(catalog, O::snapshot, "m1", models({"m1", "m2"})).reportsUnavailableModel("m1"));
  EXPECT_FALSE(Model::Response(catalog, O::snapshot, "m1", models({"m2"})).reportsUnavailableModel(std::nullopt));
  EXPECT_FALSE(Model::Response(catalog, O::snapshot, "m1").reportsUnavailableModel("m1"));
}

}  // namespace paseo_session_model_wire_test
}  // namespace varn::domain
