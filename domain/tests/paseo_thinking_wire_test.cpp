/*
 * Checks the messages that read or set an agent's thinking level. A snapshot joins a binding of
 * provider, model and current level with the stops on offer. A write names the wanted option
 * together with the binding it expects, and a response is then matched against both. The tests
 * cover exact JSON, the validity of each piece alone, and the pairing of outcomes with requests.
 */
#include <gtest/gtest.h>

#include "domain/host_protocols.h"  // declares these types ahead; must agree
#include "domain/paseo_thinking_wire.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace paseo_thinking_wire_test {

using support::decodeJsonText;
using support::encodeJsonText;

const support::Uuid kID = *support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string kIDText = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// --- thinking --------------------------------------------------------------------------

namespace Thinking = PaseoThinkingWire;

// The current id goes into the binding unchecked, so it may be absent from the stops. Labels are
// derived from the ids, as in "Level high", and no stop is marked as default.
Thinking::Snapshot snapshotWith(std::vector<std::string> ids, std::optional<std::string> current = std::nullopt) {
  Thinking::Snapshot s{{"prov", "model", std::move(current)}, "Model", {}};
  for (auto& id : ids) s.stops.push_back({id, "Level " + id, false});
  return s;
}

TEST(PaseoThinkingWire, GoldenMessages) {
  Thinking::Request write("a1", "high", Thinking::Binding{"prov", "model", "low"});
  // The id must be fixed before the response below is built from this request, since the expected
  // texts of both carry it.
  write.id = kID;
  const std::string json = R"({"agentID":"a1","eco":"paseo","expected":{"currentID":"low","modelID":"model",)"
                           R"("providerID":"prov"},"id":")" + kIDText +
                           R"(","kind":"paseoThinking","optionID":"high","v":1})";
  EXPECT_EQ(encodeJsonText(write), json);
  EXPECT_EQ(decodeJsonText<Thinking::Request>(json), write);
  const Thinking::Response applied(write, Thinking::Outcome::applied, snapshotWith({"high"}, "high"));
  const std::string responseJson =
      R"({"agentID":"a1","id":")" + kIDText +
      R"(","kind":"paseoThinkingResponse","outcome":"applied","snapshot":{"binding":{"currentID":"high",)"
      R"("modelID":"model","providerID":"prov"},"stops":[{"id":"high","isDefault":false,"label":"Level high"}],)"
      R"("title":"Model"}})";
  EXPECT_EQ(encodeJsonText(applied), responseJson);
  EXPECT_EQ(decodeJsonText<Thinking::Response>(responseJson), applied);
  EXPECT_TRUE(applied.matches(write));
}

TEST(PaseoThinkingWire, Validity) {
  using Binding = Thinking::Binding;
  // The current level may be absent, but when present it may not be empty.
  EXPECT_TRUE((Binding{"p", "m", std::nullopt}.isValid()));
  EXPECT_FALSE((Binding{"", "m", std::nullopt}.isValid()));
  EXPECT_FALSE((Binding{"p", "m", ""}.isValid()));

  std::vector<std::string> ids;
  // s0 to s31 make 32 stops, which is accepted; s32 is the 33rd and is refused.
  for (int i = 0; i < 32; ++i) ids.push_back("s" + std::to_string(i));
  EXPECT_TRUE(snapshotWith(ids).isValid());
  ids.push_back("s32");
  EXPECT_FALSE(snapshotWith(ids).isValid());
  // A model without any stops is still a valid snapshot.
  EXPECT_TRUE(snapshotWith({}).isValid());
  EXPECT_FALSE(snapshotWith({"a", "a"}).isValid());
  // A current level outside the stops is valid in a snapshot alone; matching an applied write is
  // stricter.
  EXPECT_TRUE(snapshotWith({"a"}, "elsewhere").isValid());
  auto blankLabel = snapshotWith({"a"});
  blankLabel.stops[0].label = "";
  EXPECT_FALSE(blankLabel.isValid());
  auto blankTitle = snapshotWith({"a"});
  blankTitle.title = "";
  EXPECT_FALSE(blankTitle.isValid());

  // Option and expected binding come together or not at all, so a write always states what it
  // believes it is changing. The binding must be valid too, which an empty model id is not.
  EXPECT_TRUE(Thinking::Request("a", std::nullopt, std::nullopt).isValid());
  EXPECT_FALSE(Thinking::Request("a", "x", std::nullopt).isValid());
  EXPECT_FALSE(Thinking::Request("a", std::nullopt, Binding{"p", "m", std::nullopt}).isValid());
  EXPECT_TRUE(Thinking::Request("a", "x", Binding{"p", "m", std::nullopt}).isValid());
  EXPECT_FALSE(Thinking::Request("a", "x", Binding{"p", "", std::nullopt}).isValid());

  // The catalog keeps model id, title, current level and stops, and drops the provider id.
  const auto catalog = snapshotWith({"low", "high"}, "low").catalog();
  EXPECT_EQ(catalog, (ThinkingCatalog{"model", "Model", "low", snapshotWith({"low", "high"}).stops}));
}

TEST(PaseoThinkingWire, Matching) {
  const Thinking::Request read("a1", std::nullopt, std::nullopt);
  const Thinking::Request write("a1", "high", Thinking::Binding{"prov", "model", "low"});
  using O = Thinking::Outcome;
  EXPECT_TRUE(Thinking::Response(read, O::snapshot, snapshotWith({"low"})).matches(read));
  EXPECT_FALSE(Thinking::Response(write, O::snapshot, snapshotWith({"low"})).matches(write));
  // The snapshot outcome needs a snapshot, and a valid one: the repeated "a" on the next line is
  // refused.
  EXPECT_FALSE(Thinking::Response(read, O::snapshot).matches(read));
  EXPECT_FALSE(Thinking::Response(read, O::snapshot, snapshotWith({"a", "a"})).matches(read));
  // The current level equals the wanted "high", but the stops offer only "low", so the change is
  // not believed.
  EXPECT_FALSE(Thinking::Response(write, O::applied, snapshotWith({"low"}, "high")).matches(write));
  auto otherModel = snapshotWith({"high"}, "high");
  // The right level on another model does not count as applied, because the write expected
  // "model".
  otherModel.binding.modelID = "other";
  EXPECT_FALSE(Thinking::Response(write, O::applied, otherModel).matches(write));
  EXPECT_FALSE(Thinking::Response(read, O::applied, snapshotWith({"high"}, "high")).matches(read));
  // Rejected fits a write; a read accepts neither applied nor unknown.
  EXPECT_TRUE(Thinking::Response(write, O::rejected).matches(write));
  EXPECT_FALSE(Thinking::Response(read, O::unknown).matches(read));
  // An empty snapshot is valid by itself, yet rejected and unavailable must carry none.
  EXPECT_FALSE(Thinking::Response(write, O::rejected, snapshotWith({})).matches(write));
  EXPECT_FALSE(Thinking::Response(read, O::unavailable, snapshotWith({})).matches(read));
  EXPECT_TRUE(Thinking::Response(read, O::unavailable).matches(read));
}

}  // namespace paseo_thinking_wire_test
}  // namespace varn::domain
