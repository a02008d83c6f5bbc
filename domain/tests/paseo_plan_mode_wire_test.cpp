/*
 * Pins the JSON form of the plan mode request and response, then the limits that isValid puts on
 * each. Decoding and validity are separate steps: a message can be built or decoded and still be
 * invalid, so the tests ask isValid explicitly. The builders give a valid starting point with a
 * fixed request id, and each case then alters what it needs.
 */
#include <gtest/gtest.h>

#include "domain/paseo_plan_mode_wire.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace paseo_plan_mode_wire_test {

namespace Plan = PaseoPlanModeWire;
using Plan::Outcome;
using support::decodeJsonText;
using support::encodeJsonText;

const support::Uuid kID = *support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
// The same id as above in upper case, the form the encoder writes even though it was parsed from
// lower case.
const std::string kIDText = "0F8FAD5B-D9CB-469F-A165-70867728950E";

Plan::Request request(std::optional<std::string> modeID = std::nullopt,
                      std::optional<std::string> expected = std::nullopt) {
  Plan::Request r("a1", std::move(modeID), std::move(expected));
  // Replaces the id set at construction, so that the expected JSON can be written out in full. A
  // response built from this request carries the same id.
  r.requestID = kID;
  return r;
}

Plan::Mode mode(std::string id) { return Plan::Mode{std::move(id), "Label", std::nullopt, "planning", false}; }

TEST(PaseoPlanModeWire, GoldenMessages) {
  // Keys come out in alphabetical order, and optional fields without a value are left out rather
  // than written as null.
  EXPECT_EQ(encodeJsonText(request("plan", "default")),
            R"({"agentID":"a1","eco":"paseo","expectedModeID":"default","kind":"paseoPlanMode","modeID":"plan",)"
            R"("requestID":")" + kIDText + R"(","v":1})");
  const Plan::Response response(request(), Outcome::snapshot,
                                std::vector<Plan::Mode>{Plan::Mode{"plan", "Plan", "Think first", "planning", true}},
                                "plan");
  // The response is at v 2 while the request is at v 1; each is refused by isValid at the other's
  // number.
  const std::string json = R"({"agentID":"a1","currentModeID":"plan","eco":"paseo","kind":"paseoPlanModeResponse",)"
                           R"("modes":[{"colorTier":"planning","detail":"Think first","id":"plan","isUnattended":true,)"
                           R"("label":"Plan"}],"outcome":"snapshot","requestID":")" + kIDText + R"(","v":2})";
  EXPECT_EQ(encodeJsonText(response), json);
  EXPECT_EQ(decodeJsonText<Plan::Response>(json), response);
  EXPECT_TRUE(response.isValid());
  // The other fields are present and well formed, so the capital letter in the outcome is what
  // fails.
  EXPECT_THROW(decodeJsonText<Plan::Response>(R"({"requestID":")" + kIDText +
                                              R"(","agentID":"a","outcome":"Snapshot","v":2,"kind":"k","eco":"e"})"),
               support::DecodeError);
  EXPECT_THROW(decodeJsonText<Plan::Request>(R"({"requestID":"x","agentID":"a","v":1,"kind":"k","eco":"e"})"),
               support::DecodeError);
}

TEST(PaseoPlanModeWire, RequestValidity) {
  const auto with = [](auto change) {
    Plan::Request r = request();
    change(r);
    return r;
  };
  EXPECT_TRUE(request().isValid());
  EXPECT_TRUE(request("plan", "default").isValid());
  // The wanted mode and the expected current mode go together: both or neither. With neither, the
  // request is still valid.
  EXPECT_FALSE(request("plan").isValid());
  EXPECT_FALSE(request(std::nullopt, "default").isValid());
  // 128 bytes is the longest mode id allowed; the next line goes one over.
  EXPECT_TRUE(request(std::string(128, 'm'), "d").isValid());
  EXPECT_FALSE(request(std::string(129, 'm'), "d").isValid());
  EXPECT_FALSE(request("", "d").isValid());
  EXPECT_FALSE(request("m", "").isValid());
  EXPECT_FALSE(with([](auto& r) { r.v = 2; }).isValid());
  EXPECT_FALSE(with([](auto& r) { r.kind = "paseoPlanModeResponse"; }).isValid());
  EXPECT_FALSE(with([](auto& r) { r.eco = "happy"; }).isValid());
  EXPECT_TRUE(with([](auto& r) { r.agentID = std::string(512, 'a'); }).isValid());
  EXPECT_FALSE(with([](auto& r) { r.agentID = std::string(513, 'a'); }).isValid());
  std::string threeByte;
  // Each sign takes three bytes, so 171 of them make 513 bytes, one over the limit of 512, though
  // they are far fewer characters. The limit therefore counts bytes.
  for (int i = 0; i < 171; ++i) threeByte += "\xE2\x82\xAC";
  EXPECT_FALSE(with([&](auto& r) { r.agentID = threeByte; }).isValid());
  // The explicit length of 3 keeps the zero byte and the "b"; without it the string would end
  // after "a".
  EXPECT_TRUE(with([](auto& r) { r.agentID = std::string("a\0b", 3); }).isValid());  // length only
}

TEST(PaseoPlanModeWire, ResponseValidity) {
  // Passes a list even when it is empty, which differs from passing none: an empty list is a valid
  // snapshot, a missing one is not.
  const auto snapshot = [](std::vector<Plan::Mode> modes, std::optional<std::string> current = std::nullopt) {
    return Plan::Response(request(), Outcome::snapshot, std::move(modes), std::move(current));
  };
  const auto with = [](Plan::Response r, auto change) {
    change(r);
    return r;
  };
  std::vector<Plan::Mode> sixtyFour;
  // The ids are all different, so the 65-mode case fails for its count and not for a repeated id.
  for (int i = 0; i < 64; ++i) sixtyFour.push_back(mode("m" + std::to_string(i)));
  std::vector<Plan::Mode> sixtyFive = sixtyFour;
  sixtyFive.push_back(mode("extra"));
  Plan::Mode longDetail = mode("d");
  // Exactly at the limit for a detail text; the next mode is one byte over it.
  longDetail.detail = std::string(2048, 'x');
  Plan::Mode tooLongDetail = mode("d");
  tooLongDetail.detail = std::string(2049, 'x');
  Plan::Mode emptyLabel = mode("e");
  emptyLabel.label = "";
  Plan::Mode longLabel = mode("l");
  longLabel.label = std::string(513, 'l');
  Plan::Mode oddTier = mode("o");
  oddTier.colorTier = "ultraviolet";

  // A snapshot must list its modes, and any current, default or underlying mode it names must be
  // in that list: naming "a" with an empty list fails. A notice belongs to acceptedNotice, where
  // it is required but may be empty. The notice is the sixth constructor argument, hence the runs
  // of {}, which leave the optionals before it unset. The rejected case spells out an empty vector
  // because {} would mean no list at all.
  const struct {
    Plan::Response response;
    bool valid;
    const char* why;
  } cases[] = {
      {snapshot(sixtyFour), true, "64 modes"},
      {snapshot(sixtyFive), false, "65 modes"},
      {snapshot({mode("a"), mode("a")}), false, "repeated id"},
      {snapshot({}), true, "empty list"},
      {snapshot({}, "a"), false, "current mode not listed"},
      {Plan::Response(request(), Outcome::snapshot), false, "no modes"},
      {with(snapshot({mode("a")}), [](auto& r) { r.underlyingApprovalModeID = "b"; }), false, "unknown underlying"},
      {with(snapshot({mode("a")}), [](auto& r) { r.defaultModeID = "b"; }), false, "unknown default"},
      {with(snapshot({mode("a"), mode("b")}), [](auto& r) { r.defaultModeID = "b"; }), true, "listed default"},
      {with(snapshot({mode("a")}), [](auto& r) { r.notice = "n"; }), false, "snapshot with notice"},
      {snapshot({emptyLabel}), false, "empty label"},
      {snapshot({longLabel}), false, "513-byte label"},
      {snapshot({longDetail}), true, "2048-byte detail"},
      {snapshot({tooLongDetail}), false, "2049-byte detail"},
      {snapshot({oddTier}), true, "any colour tier"},
      {Plan::Response(request(), Outcome::acceptedNotice), false, "notice missing"},
      {Plan::Response(request(), Outcome::acceptedNotice, {}, {}, {}, ""), true, "empty notice"},
      {Plan::Response(request(), Outcome::acceptedNotice, {}, {}, {}, std::string(2049, 'n')), false, "long notice"},
      {Plan::Response(request(), Outcome::accepted, {}, {}, {}, "n"), false, "accepted with notice"},
      {Plan::Response(request(), Outcome::accepted), true, "accepted"},
      {Plan::Response(request(), Outcome::rejected, std::vector<Plan::Mode>{}), false, "rejected with modes"},
      {Plan::Response(request(), Outcome::unknown, {}, "a"), false, "unknown with current mode"},
      {Plan::Response(request(), Outcome::unsupported), true, "unsupported"},
      {with(Plan::Response(request(), Outcome::unsupported), [](auto& r) { r.v = 1; }), false, "response at v 1"},
  };
  // The text after each case names the row that failed, since the rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(c.response.isValid(), c.valid) << c.why;
}

}  // namespace paseo_plan_mode_wire_test
}  // namespace varn::domain
