/*
 * Pins the JSON exchanged when a thread's creation configuration is requested and answered, and
 * the JSON form of an org state entry. Requests are encoded, compared with golden text and decoded
 * again. A response is decoded against the request it answers, so tests must supply both. Refusals
 * fall into two groups that are kept apart throughout: invalidEnvelope for a document that breaks
 * the wire's rules, and DecodeError for JSON that does not fit the expected types.
 */
#include <gtest/gtest.h>

#include "connector/model/creation_configuration_wire.h"
#include "connector/model/org_state_entry.h"
#include "connector/model/tests/codec_test_util.h"
#include "support/json_codec.h"
#include "support/tests/expect_raises.h"

namespace varn::connector {
namespace creation_configuration_wire_test {

using namespace testing;
namespace Wire = CreationConfigurationWire;

// The other members keep their defaults, which the golden texts below show as "mode":"local".
domain::ThreadSelection withThinking(std::optional<std::string> thinking) {
  domain::ThreadSelection s;
  s.thinkingOptionID = std::move(thinking);
  return s;
}

TEST(CreationConfigurationWire, EncodedRequests) {
  // The selection decides the version: with a thinking option the request is written as version 2,
  // without one, as in the next check, as version 1 and with no thinkingOptionID key.
  EXPECT_EQ(text(Wire::encode({Ecosystem::paseo, "op", "a1", withThinking("high")})),
            R"({"agentID":"a1","eco":"paseo","kind":"threadCreationConfiguration","operationID":"op",)"
            R"("selection":{"mode":"local","thinkingOptionID":"high"},"v":2})");
  EXPECT_EQ(text(Wire::encode({Ecosystem::happy, "op", "a1", withThinking(std::nullopt)})),
            R"({"agentID":"a1","eco":"happy","kind":"threadCreationConfiguration","operationID":"op",)"
            R"("selection":{"mode":"local"},"v":1})");
  // The first request has an empty operation id, the second an empty agent id. Encoding must throw
  // for either, so such a request never reaches the wire.
  for (const auto& request : {Wire::Request{Ecosystem::happy, "", "a", {}}, Wire::Request{Ecosystem::happy, "o", "", {}}}) {
    EXPECT_RAISES(Wire::Failure::invalidEnvelope, Wire::encode(request)) << "encoded an empty id";
  }
  const Wire::Request request{Ecosystem::paseo, "op", "a1", withThinking("low")};
  EXPECT_EQ(Wire::decodeRequest(Wire::encode(request)), request);
}

TEST(CreationConfigurationWire, ResponsesInGoldenBytes) {
  struct Case {
    Wire::Response response;
    std::string golden;
  };
  // Responses are written as version 2 for each ecosystem here, even happy, whose request without
  // a thinking option is version 1. The second case also shows that "/" and non-ASCII text are
  // written unescaped.
  const std::vector<Case> cases = {
      {{Ecosystem::paseo, "op-1", "a1", Wire::Outcome::confirmed},
       R"({"agentID":"a1","eco":"paseo","kind":"threadCreationConfigurationResponse","operationID":"op-1",)"
       R"("outcome":"confirmed","v":2})"},
      {{Ecosystem::happy, "op/2", "\xC3\xA9", Wire::Outcome::conflict},
       R"({"agentID":"é","eco":"happy","kind":"threadCreationConfigurationResponse","operationID":"op/2",)"
       R"("outcome":"conflict","v":2})"},
      {{Ecosystem::opencode, "op", "a", Wire::Outcome::unavailable},
       R"({"agentID":"a","eco":"opencode","kind":"threadCreationConfigurationResponse","operationID":"op",)"
       R"("outcome":"unavailable","v":2})"},
  };
  for (const auto& c : cases) {
    const auto bytes = Wire::encode(c.response);
    EXPECT_EQ(text(bytes), c.golden);
    // The request repeats the response's ecosystem and both ids because decoding checks them. Its
    // selection stays at the default and plays no part in the match.
    const Wire::Request request{c.response.eco, c.response.operationID, c.response.agentID, {}};
    EXPECT_EQ(Wire::decodeResponse(bytes, request), c.response.outcome);
  }
  // Responses follow the same rule as requests: an empty operation id or agent id cannot be
  // encoded.
  for (const auto& response : {Wire::Response{Ecosystem::happy, "", "a", Wire::Outcome::confirmed},
                               Wire::Response{Ecosystem::happy, "o", "", Wire::Outcome::confirmed}}) {
    EXPECT_RAISES(Wire::Failure::invalidEnvelope, Wire::encode(response)) << "encoded an empty id";
  }
}

TEST(CreationConfigurationWire, ResponsesAnswerOnlyTheirRequest) {
  const Wire::Request request{Ecosystem::paseo, "op", "a1", {}};
  const auto bytes = [](std::string_view json) { return support::Bytes(json.begin(), json.end()); };
  // A fragment without outer commas or braces. Each document puts its agentID before it and the
  // remaining members after it.
  const std::string base = R"("eco":"paseo","kind":"threadCreationConfigurationResponse","operationID":"op")";
  struct Refused {
    const char* name;
    std::string json;
  };
  // Each document departs from an acceptable response in one respect, so the named difference
  // alone explains the refusal. An added selection is refused as well as a missing or wrong
  // member.
  const std::vector<Refused> refused = {
      {"another agent", R"({"agentID":"a2",)" + base + R"(,"outcome":"confirmed","v":2})"},
      {"version 1", R"({"agentID":"a1",)" + base + R"(,"outcome":"confirmed","v":1})"},
      {"a selection", R"({"agentID":"a1",)" + base + R"(,"outcome":"confirmed","selection":{"mode":"local"},"v":2})"},
      {"no outcome", R"({"agentID":"a1",)" + base + R"(,"v":2})"},
      {"the request kind",
       R"({"agentID":"a1","eco":"paseo","kind":"threadCreationConfiguration","operationID":"op","outcome":"confirmed","v":2})"},
      {"another ecosystem",
       R"({"agentID":"a1","eco":"happy","kind":"threadCreationConfigurationResponse","operationID":"op","outcome":"confirmed","v":2})"},
  };
  for (const auto& c : refused) {
    EXPECT_RAISES(Wire::Failure::invalidEnvelope, Wire::decodeResponse(bytes(c.json), request)) << c.name;
  }
  // An outcome that is none of the three is the decoder's own error.
  EXPECT_THROW(Wire::decodeResponse(bytes(R"({"agentID":"a1",)" + base + R"(,"outcome":"maybe","v":2})"), request),
               support::DecodeError);
}

TEST(CreationConfigurationWire, DecodingRules) {
  // The version and selection are inserted as raw JSON, so a caller can pass "\"1\"" to get a
  // string version. The ecosystem is put in quotes. An empty selection leaves the key out, which
  // differs from passing null.
  const auto document = [](std::string_view v, std::string_view eco, std::string_view selection,
                           std::string_view extra = "") {
    return R"({"kind":"threadCreationConfiguration","v":)" + std::string(v) + R"(,"eco":")" + std::string(eco) +
           R"(","operationID":"op","agentID":"a1")" + (selection.empty() ? "" : R"(,"selection":)" + std::string(selection)) +
           std::string(extra) + "}";
  };
  enum class Verdict { accepted, invalidEnvelope, decodeError };
  // Version and thinking option must agree: version 1 with the option, version 2 without it and
  // version 2 with an empty one are refused, and happy is refused with the option even in version
  // 2. An unknown ecosystem such as "Happy" is invalidEnvelope, but an unknown mode such as
  // "Local" is a decode error. Likewise an empty id is invalidEnvelope and a missing one a decode
  // error. In a request a valid outcome breaks the envelope, while "maybe" fails earlier, as JSON.
  // A repeated kind is refused although the first one is right.
  const struct {
    std::string payload;
    Verdict verdict;
  } cases[] = {
      {document("2", "paseo", R"({"mode":"local","thinkingOptionID":"high"})"), Verdict::accepted},
      {document("1", "happy", R"({"mode":"worktree"})"), Verdict::accepted},
      {document("3", "happy", R"({"mode":"local"})"), Verdict::invalidEnvelope},
      {document("1", "paseo", R"({"mode":"local","thinkingOptionID":"high"})"), Verdict::invalidEnvelope},
      {document("2", "happy", R"({"mode":"local","thinkingOptionID":"high"})"), Verdict::invalidEnvelope},
      {document("2", "paseo", R"({"mode":"local","thinkingOptionID":""})"), Verdict::invalidEnvelope},
      {document("2", "paseo", R"({"mode":"local"})"), Verdict::invalidEnvelope},
      {document("1", "Happy", R"({"mode":"local"})"), Verdict::invalidEnvelope},
      {document("1", "happy", ""), Verdict::invalidEnvelope},
      {document("1", "happy", "null"), Verdict::invalidEnvelope},
      {document("1", "happy", R"({"mode":"local"})", R"(,"outcome":"confirmed")"), Verdict::invalidEnvelope},
      {document("1", "happy", R"({"mode":"local"})", R"(,"kind":"x")"), Verdict::invalidEnvelope},
      {R"({"kind":"threadCreationConfiguration","v":1,"eco":"happy","operationID":"","agentID":"a","selection":{"mode":"local"}})",
       Verdict::invalidEnvelope},
      // The JSON codec's own errors: a missing key, a wrong type, an unknown outcome.
      {document("1", "happy", R"({"mode":"local"})", R"(,"outcome":"maybe")"), Verdict::decodeError},
      {document("\"1\"", "happy", R"({"mode":"local"})"), Verdict::decodeError},
      {document("1", "happy", R"({"mode":"Local"})"), Verdict::decodeError},
      {R"({"kind":"threadCreationConfiguration","v":1,"eco":"happy","operationID":"op","selection":{"mode":"local"}})",
       Verdict::decodeError},
      {"not json", Verdict::decodeError},
  };
  for (const auto& c : cases) {
    // Stays accepted unless the call throws, so the decoded request itself is not needed.
    Verdict verdict = Verdict::accepted;
    try {
      Wire::decodeRequest(bytes(c.payload));
    } catch (const support::DecodeError&) {
      // This handler stands before the one for support::Error so that a DecodeError is counted as
      // such even where both would match.
      verdict = Verdict::decodeError;
    } catch (const support::Error& e) {
      // Checked separately because the verdict set below does not tell one failure from another.
      EXPECT_TRUE(e.is(Wire::Failure::invalidEnvelope)) << e.what();
      verdict = Verdict::invalidEnvelope;
    }
    EXPECT_EQ(verdict, c.verdict) << c.payload;
  }
}

TEST(OrgStateEntry, JsonForm) {
  // The key is given as host id, then agent id, while the JSON lists its members alphabetically
  // with agentID first. The negative time must survive both directions unchanged.
  const OrgStateEntry entry{{"companion:d", "a"}, false, -1, "d"};
  const std::string text = support::encodeJsonText(entry);
  EXPECT_EQ(text, R"({"archived":false,"deviceID":"d","key":{"agentID":"a","hostID":"companion:d"},"updatedAt":-1})");
  EXPECT_EQ(support::decodeJsonText<OrgStateEntry>(text), entry);
  // Nothing is filled in or converted: the first text lacks updatedAt, the second has 0 where a
  // boolean is needed, and the third has a key without its hostID.
  for (const char* refused : {R"({"archived":false,"deviceID":"d","key":{"agentID":"a","hostID":"h"}})",
                              R"({"archived":0,"deviceID":"d","key":{"agentID":"a","hostID":"h"},"updatedAt":1})",
                              R"({"archived":false,"deviceID":"d","key":{"agentID":"a"},"updatedAt":1})"}) {
    EXPECT_THROW(support::decodeJsonText<OrgStateEntry>(refused), support::DecodeError) << refused;
  }
  // Changes updatedAt alone, from -1 to 0, to show that equality takes the time into account and
  // not just the key.
  OrgStateEntry later = entry;
  later.updatedAt = 0;
  EXPECT_NE(later, entry);
}

}  // namespace creation_configuration_wire_test
}  // namespace varn::connector
