/*
 * Pins the JSON form and the rules of push control messages. The first test compares encoded text
 * with exact literals and decodes some of it back, the second feeds decoding input that must
 * throw, and the third runs isValid on requests built in memory. The split matters: decoding
 * refuses missing members, unknown enum values and wrong types, while ranges and the members an
 * action may carry are judged by isValid.
 */
#include <gtest/gtest.h>

#include "pairing/push_control_wire.h"
#include "support/json_codec.h"

namespace varn::pairing {
namespace push_control_wire_test {

namespace Push = PushControlWire;
using Push::Action;
using Push::Request;

TEST(PushControlWire, GoldenMessages) {
  // The arguments are action, version, capability, privacy, visibility and observedAt, in that
  // order; kind and v get their values without being passed. Keys come out in alphabetical order
  // and absent members are left out. Action::registration is written as "register".
  const Request registration(Action::registration, 3, "Y2Fw", "hide");
  EXPECT_EQ(support::encodeJsonText(registration),
            R"({"action":"register","capabilityB64":"Y2Fw","kind":"pushControl","privacy":"hide","v":1,"version":3})");
  EXPECT_EQ(support::decodeJsonText<Request>(support::encodeJsonText(registration)), registration);
  const Request visible(Action::visibility, std::nullopt, std::nullopt, std::nullopt, Push::Visibility::foreground,
                        1700000000000);
  EXPECT_EQ(support::encodeJsonText(visible),
            R"({"action":"visibility","kind":"pushControl","observedAt":1700000000000,"v":1,"visibility":"foreground"})");
  // A reply without version and key writes only action and outcome.
  EXPECT_EQ(support::encodeJsonText(Push::Reply{Action::visibility, Push::Outcome::superseded, {}, {}}),
            R"({"action":"visibility","outcome":"superseded"})");
  const Push::Reply metadata{Action::metadata, Push::Outcome::metadata, 4, "a2V5"};
  EXPECT_EQ(support::decodeJsonText<Push::Reply>(support::encodeJsonText(metadata)), metadata);
}

TEST(PushControlWire, DecodeRefusals) {
  // The first three texts lack v, kind or action, the next two carry a value with no matching
  // enumerator, and the rest have a wrong type or too large a number. 9223372036854775808 is one
  // more than a signed 64-bit integer holds, so it must be refused rather than wrap to a negative
  // version.
  const char* const refused[] = {
      R"({"kind":"pushControl","action":"metadata"})",
      R"({"v":1,"action":"metadata"})",
      R"({"v":1,"kind":"pushControl"})",
      R"({"v":1,"kind":"pushControl","action":"Register"})",
      R"({"v":1,"kind":"pushControl","action":"visibility","visibility":"hidden"})",
      R"({"v":"1","kind":"pushControl","action":"metadata"})",
      R"({"v":1,"kind":"pushControl","action":"clear","version":"2"})",
      R"({"v":1,"kind":"pushControl","action":"clear","version":9223372036854775808})",
  };
  for (const char* text : refused) EXPECT_THROW(support::decodeJsonText<Request>(text), support::DecodeError) << text;
  EXPECT_THROW(support::decodeJsonText<Push::Reply>(R"({"action":"clear","outcome":"pending"})"), support::DecodeError);
}

TEST(PushControlWire, Validity) {
  const auto visibility = [](std::optional<std::int64_t> observedAt) {
    return Request(Action::visibility, std::nullopt, std::nullopt, std::nullopt, Push::Visibility::background,
                   observedAt);
  };
  // Sets v, the member written as 1 in the golden messages, and not version. The request is taken
  // by value, so the caller's object stays as it was.
  const auto withVersion = [](Request r, std::int64_t v) {
    r.v = v;
    return r;
  };
  const auto withKind = [](Request r, std::string kind) {
    r.kind = std::move(kind);
    return r;
  };
  // Upper bounds are tested with neighbours: version passes at 9223372036854775806 and fails one
  // higher; observedAt passes at 9223372036854720806, which is 55001 below the signed 64-bit
  // maximum, and fails one higher.
  const struct {
    Request request;
    bool valid;
    const char* why;
  } cases[] = {
      {Request(Action::metadata), true, "bare metadata"},
      {Request(Action::metadata, 3), false, "metadata with version"},
      {Request(Action::registration, 1, "c", "show"), true, "register"},
      {Request(Action::registration, 9223372036854775806, "c", "hide"), true, "largest version"},
      {Request(Action::registration, 9223372036854775807, "c", "hide"), false, "version past the bound"},
      {Request(Action::registration, 0, "c", "hide"), false, "version 0"},
      {Request(Action::registration, -1, "c", "hide"), false, "negative version"},
      {Request(Action::registration, 1, "", "hide"), false, "empty capability"},
      {Request(Action::registration, 1, std::nullopt, "hide"), false, "no capability"},
      {Request(Action::registration, 1, "c", "Hide"), false, "privacy in other case"},
      {Request(Action::registration, 1, "c"), false, "no privacy"},
      {Request(Action::registration, 1, "c", "show", std::nullopt, 5), false, "register with observedAt"},
      {Request(Action::clear, 2), true, "clear"},
      {Request(Action::clear, 2, std::nullopt, "show"), false, "clear with privacy"},
      {Request(Action::clear), false, "clear without version"},
      {visibility(1), true, "earliest visibility"},
      {visibility(9223372036854720806), true, "latest visibility"},
      {visibility(9223372036854720807), false, "visibility past the bound"},
      {visibility(0), false, "visibility at 0"},
      {visibility(std::nullopt), false, "visibility without time"},
      {Request(Action::visibility, 1, std::nullopt, std::nullopt, Push::Visibility::background, 5), false,
       "visibility with version"},
      {withVersion(Request(Action::metadata), 2), false, "v 2"},
      {withKind(Request(Action::metadata), "pushcontrol"), false, "other kind"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.isValid(), c.valid) << c.why;
}

}  // namespace push_control_wire_test
}  // namespace varn::pairing
