/*
 * Checks the JSON text and the acceptance rules of messages that read or change a service tier.
 * Requests come from a thread factory or a new-thread factory and are judged on their own by
 * isValid. Responses are built from a request and then compared with it by matches, which weighs
 * outcome, current tier and options together. The id and tier constants are shared by the tests,
 * so expected JSON can be written out literally.
 */
#include "domain/paseo_service_tier_wire.h"

#include <gtest/gtest.h>

#include "support/json_codec.h"

namespace varn::domain {
namespace paseo_service_tier_wire_test {

using support::decodeJsonText;
using support::encodeJsonText;

// Parsed from lower-case text, while the encoded form is upper case, as kIDText spells it.
const support::Uuid kID = *support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string kIDText = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const support::Uuid kOtherID = *support::Uuid::parse("00000000-0000-0000-0000-00000000000A");

namespace Tier = PaseoServiceTierWire;
constexpr auto kStandard = SessionServiceTier::standard;
constexpr auto kFast = SessionServiceTier::fast;
constexpr auto kUltra = SessionServiceTier::ultrafast;

// Without arguments this is a read; with both tiers it is a write. Giving only one of them yields
// a request that isValid refuses, which the validity table uses.
Tier::Request threadRequest(std::optional<SessionServiceTier> tier = std::nullopt,
                            std::optional<SessionServiceTier> expected = std::nullopt) {
  Tier::Request r = Tier::Request::forThread("a1", std::nullopt, tier, expected);
  // Replaces the id from the factory so that it is the same on each run.
  r.id = kID;
  return r;
}

TEST(PaseoServiceTierWire, GoldenMessages) {
  // The wire words differ from the enumerator names: fast is written "priority" and standard is
  // written "default". Keys appear in alphabetical order, so the whole text can be compared.
  Tier::Request write = Tier::Request::forThread("a1", "m", kFast, kStandard);
  write.id = kID;
  const std::string json = R"({"agentID":"a1","eco":"paseo","expected":"default","id":")" + kIDText +
                           R"(","kind":"paseoServiceTier","model":"m","tier":"priority","v":1})";
  EXPECT_EQ(encodeJsonText(write), json);
  EXPECT_EQ(decodeJsonText<Tier::Request>(json), write);
  EXPECT_EQ(encodeJsonText(Tier::Response(write, Tier::Outcome::applied, kFast,
                                          std::vector<SessionServiceTier>{kStandard, kFast})),
            R"({"current":"priority","id":")" + kIDText +
                R"(","kind":"paseoServiceTierResponse","options":["default","priority"],"outcome":"applied"})");
  // "fast" is an enumerator name and not a wire word, so decoding throws and does not fall back to
  // an absent tier.
  EXPECT_THROW(decodeJsonText<Tier::Request>(R"({"v":1,"eco":"paseo","kind":"paseoServiceTier","id":")" + kIDText +
                                             R"(","agentID":"a","tier":"fast"})"),
               support::DecodeError);
  EXPECT_THROW(decodeJsonText<Tier::Response>(R"({"kind":"k","id":")" + kIDText + R"(","outcome":"done"})"),
               support::DecodeError);
  // Two requests with equal arguments still get different ids, which is what lets a response be
  // tied to one request.
  EXPECT_NE(Tier::Request::forNewThread("/p", "prov", "m").id, Tier::Request::forNewThread("/p", "prov", "m").id);
}

TEST(PaseoServiceTierWire, RequestValidity) {
  // Sets provider and model after construction, so a case can leave either one absent and not
  // merely empty.
  const auto newThread = [](std::string directory, std::optional<std::string> provider, std::optional<std::string> model) {
    Tier::Request r = Tier::Request::forNewThread(std::move(directory), "", "");
    r.provider = std::move(provider);
    r.model = std::move(model);
    return r;
  };
  // Takes the request by value and returns the changed copy, so each case differs from a good
  // request only by its own change.
  const auto with = [](Tier::Request r, auto change) {
    change(r);
    return r;
  };
  // 171 characters of three bytes make 513 bytes. The case below is refused although the character
  // count is far lower, so the limit is on bytes.
  std::string threeByte;
  for (int i = 0; i < 171; ++i) threeByte += "\xE2\x82\xAC";
  // Length limits are tested on both sides: "/" plus 4095 bytes is a 4096-byte directory and
  // passes, one byte more fails. Tier and expected must come together or not at all. A thread
  // request carries no directory or provider, while a new-thread request needs an absolute
  // directory and a model and carries no tier.
  const struct {
    Tier::Request request;
    bool valid;
    const char* why;
  } cases[] = {
      {newThread("/w/p", "prov", "m"), true, "new thread"},
      {newThread("w/p", "prov", "m"), false, "relative directory"},
      {newThread("/" + std::string(4095, 'd'), std::nullopt, "m"), true, "4096-byte directory"},
      {newThread("/" + std::string(4096, 'd'), std::nullopt, "m"), false, "4097-byte directory"},
      {newThread("/p", std::string(256, 'p'), "m"), true, "256-byte provider"},
      {newThread("/p", std::string(257, 'p'), "m"), false, "257-byte provider"},
      {newThread("/p", std::nullopt, std::nullopt), false, "no model"},
      {with(newThread("/p", std::nullopt, "m"), [](auto& r) { r.tier = kFast; }), false, "new thread with tier"},
      {threadRequest(), true, "read"},
      {threadRequest(kFast, kStandard), true, "write"},
      {threadRequest(kFast), false, "tier without expected"},
      {threadRequest(std::nullopt, kFast), false, "expected without tier"},
      {with(threadRequest(), [](auto& r) { r.directory = "/p"; }), false, "thread with directory"},
      {with(threadRequest(), [](auto& r) { r.provider = "p"; }), false, "thread with provider"},
      {with(threadRequest(), [](auto& r) { r.v = 2; }), false, "v 2"},
      {with(threadRequest(), [](auto& r) { r.eco = "happy"; }), false, "other ecosystem"},
      {with(threadRequest(), [](auto& r) { r.kind = "paseoServiceTierResponse"; }), false, "response kind"},
      {with(threadRequest(), [&](auto& r) { r.agentID = threeByte; }), false, "513-byte agent"},
      {with(threadRequest(), [](auto& r) { r.agentID = std::string("a\0", 2); }), false, "NUL in agent"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.isValid(), c.valid) << c.why;
}

TEST(PaseoServiceTierWire, BindingsAndMatching) {
  using Binding = Tier::Binding;
  // A binding needs a model, and its current tier must be among its options, which may be neither
  // empty nor repeated.
  EXPECT_TRUE((Binding{"m", kFast, {kStandard, kFast}}.isValid()));
  EXPECT_FALSE((Binding{"m", kUltra, {kStandard, kFast}}.isValid()));
  EXPECT_FALSE((Binding{"m", kStandard, {kStandard, kStandard}}.isValid()));
  EXPECT_FALSE((Binding{"m", kStandard, {}}.isValid()));
  EXPECT_FALSE((Binding{"", kStandard, {kStandard}}.isValid()));

  const std::vector<SessionServiceTier> both{kStandard, kFast};
  const auto read = threadRequest();
  const auto write = threadRequest(kFast, kStandard);
  // A snapshot answers a read only; the same content is refused for a write.
  EXPECT_TRUE(Tier::Response(read, Tier::Outcome::snapshot, kStandard, both).matches(read));
  EXPECT_FALSE(Tier::Response(write, Tier::Outcome::snapshot, kStandard, both).matches(write));
  // Applied must report the tier that was asked for: the write wants fast, so fast matches and
  // standard does not, though both are among the options.
  EXPECT_TRUE(Tier::Response(write, Tier::Outcome::applied, kFast, both).matches(write));
  EXPECT_FALSE(Tier::Response(write, Tier::Outcome::applied, kStandard, both).matches(write));
  // The ultrafast tier is not in the offered list, so the snapshot contradicts itself.
  EXPECT_FALSE(Tier::Response(read, Tier::Outcome::snapshot, kUltra, both).matches(read));
  // Only a write can be rejected, since a read asks for no change.
  EXPECT_TRUE(Tier::Response(write, Tier::Outcome::rejected).matches(write));
  EXPECT_FALSE(Tier::Response(read, Tier::Outcome::rejected).matches(read));
  // Unavailable must come without options; the bare form on the next line is accepted.
  EXPECT_FALSE(Tier::Response(read, Tier::Outcome::unavailable, std::nullopt, both).matches(read));
  EXPECT_TRUE(Tier::Response(read, Tier::Outcome::unavailable).matches(read));
  Tier::Response other(read, Tier::Outcome::unavailable);
  // Only the id differs from a matching response, so the refusal comes from the id alone.
  other.id = kOtherID;
  EXPECT_FALSE(other.matches(read));
}

}  // namespace paseo_service_tier_wire_test
}  // namespace varn::domain
