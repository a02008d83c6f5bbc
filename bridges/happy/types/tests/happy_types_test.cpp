/*
 * Checks the Happy records and the pairing flow through their public functions. The frame test
 * runs a table of texts, the envelope tests follow one message through JSON, replay and
 * translation forms, and the pairing test builds a valid secret text and then spoils it in one way
 * at a time. The tests share no state; `secretText` is the one helper.
 */
#include <gtest/gtest.h>

#include "bridges/happy/types/happy_pairing_flow.h"
#include "bridges/happy/types/happy_types.h"
#include "crypto/text_encodings.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/host_descriptor.h"
#include "support/base64.h"
#include "support/json_codec.h"

namespace varn::happy {
namespace happy_types_test {

// The refused cases each miss the pattern at one place: a longer name, another event, another
// packet prefix, text between the digits and the bracket, a space before the quote, or too little
// text.
TEST(HappyTransportFrame, RecognisesCredentialSocketFramesOnly) {
  const struct {
    std::string_view text;
    bool credential;
  } cases[] = {
      {R"(42["auth",{"token":"t"}])", true},
      {R"(4217["authenticate",{}])", true},
      {R"(42["authorization"])", true},
      {R"(42["authx",{}])", false},
      {R"(42["update",{}])", false},
      {R"(43["auth"])", false},
      {R"(42/ns,["auth"])", false},
      {R"(42[ "auth"])", false},
      {"42", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HappyTransportFrame::isCredentialSocketApplicationFrame(c.text), c.credential) << c.text;
  }
}

TEST(HappyReplayEnvelope, EveryMemberIsRequiredAndPayloadIsBase64) {
  // The payload is the two bytes `{}`, which the expected JSON below shows as `e30=`.
  HappyReplayEnvelope envelope{"s1", HappyTraceSource::history, "m1", 7, 1'700'000'000'123, support::toBytes("{}"),
                               HappyWireReference{3, "ab"}};
  const std::string text = support::encodeJsonText(envelope);
  EXPECT_EQ(text,
            R"({"agentID":"s1","createdAtMilliseconds":1700000000123,"messageID":"m1","messageSeq":7,)"
            R"("payload":"e30=","source":"history","wire":{"seq":3,"sha256":"ab"}})");
  EXPECT_EQ(support::decodeJsonText<HappyReplayEnvelope>(text), envelope);
  // The `wire` member is left out here, and decoding must throw instead of filling in a default
  // reference.
  EXPECT_THROW(support::decodeJsonText<HappyReplayEnvelope>(
                   R"({"agentID":"s1","createdAtMilliseconds":1,"messageID":"m1","messageSeq":7,"payload":"","source":"socket"})"),
               support::DecodeError);
  // All members are present this time, but "disk" names no HappyTraceSource.
  EXPECT_THROW(support::decodeJsonText<HappyReplayEnvelope>(
                   R"({"agentID":"s1","createdAtMilliseconds":1,"messageID":"m1","messageSeq":7,"payload":"","source":"disk","wire":{"seq":1,"sha256":""}})"),
               support::DecodeError);

  const HappyEnvelope made = envelope.makeEnvelope();
  EXPECT_EQ(made.messageID, "m1");
  EXPECT_EQ(made.seq, 7);
  EXPECT_DOUBLE_EQ(made.createdAt.unixSeconds(), 1'700'000'000.123);
  // The creation time lies after 1970, so it serves as the event time too.
  EXPECT_EQ(made.eventAt, made.createdAt);
  EXPECT_EQ(made.payload, envelope.payload);

  // 1970 itself is no event time.
  envelope.createdAtMilliseconds = 0;
  EXPECT_FALSE(envelope.makeEnvelope().eventAt.has_value());
}

TEST(HappyDecodedTrace, GivesAReplayEnvelopeOnlyWithAWireReference) {
  HappyDecodedTrace trace;
  trace.agentID = "s1";
  trace.source = HappyTraceSource::socket;
  // 12.0006 seconds is chosen to fall between two milliseconds, nearer the upper one; truncation
  // would give 12000. The last argument is the fallback time, unused because a creation time is
  // given.
  trace.envelope = HappyEnvelope::make("m1", 4, support::Date::fromUnixSeconds(12.0006), support::toBytes("x"),
                                       support::Date{0});
  // The trace is complete but for its wire reference, so this shows that the reference alone
  // decides.
  EXPECT_FALSE(trace.replayEnvelope().has_value());
  trace.wire = HappyWireReference{9, "cd"};
  const auto replay = trace.replayEnvelope();
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->createdAtMilliseconds, 12001);  // rounded to the nearest
  EXPECT_EQ(replay->messageSeq, 4);
  EXPECT_EQ(replay->wire, *trace.wire);
  EXPECT_EQ(support::rawValue(HappyCaptureStage::wireDecoded), "wire-decoded");
  EXPECT_EQ(support::rawValue(HappyTransportDirection::upstreamToTolm), "upstream_to_tolm");
  EXPECT_EQ(support::rawValue(HappyTransportKind::socketIO), "socket_io");
}

// Encodes the secret and puts a dash between groups of `groupSize` characters. `substr` stops at
// the end of the text, so the last group holds the remainder: with 52 characters and groups of
// five it starts at 50 and has two.
std::string secretText(const support::Bytes& secret, std::size_t groupSize) {
  const std::string encoded = crypto::base32Encode(secret);
  std::string text;
  for (std::size_t i = 0; i < encoded.size(); i += groupSize) {
    if (!text.empty()) text += '-';
    text += encoded.substr(i, groupSize);
  }
  return text;
}

TEST(HappyPairingFlow, ParsesDashedBase32SecretsOnly) {
  support::Bytes secret(32);
  // The bytes run 1, 8, 15 up to 218 without wrapping, so they all differ and a swapped or lost
  // byte would show in the comparison.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
  HappyPairingFlow flow("https://api.example");
  const std::string text = secretText(secret, 5);  // 52 characters: ten groups of five and one of two
  const auto payload = flow.parse(text);
  ASSERT_TRUE(payload.has_value());
  ASSERT_NE(payload->as<domain::pairing::HappySecret>(), nullptr);
  EXPECT_EQ(payload->as<domain::pairing::HappySecret>()->secret, support::base64Encode(secret));
  EXPECT_EQ(flow.parse("  " + text + "\n"), payload);

  // Lower-casing changes letters only; the first byte is 1, so the text starts with an A and is
  // sure to differ.
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(flow.parse(lower));
  EXPECT_FALSE(flow.parse("ABCDE-FGHIJ"));  // too few bytes
  std::string doubled = text;
  // Position 5 is where the first dash stands, so the text now has two dashes in a row and an
  // empty group between them.
  doubled.insert(5, "-");
  EXPECT_FALSE(flow.parse(doubled));
  EXPECT_FALSE(flow.parse(text + "-"));
  EXPECT_FALSE(flow.parse(crypto::base32Encode(secret)));  // one group
  // The content is the same valid secret; the first group of six is already over the limit of
  // five.
  EXPECT_FALSE(flow.parse(secretText(secret, 6)));         // groups of six

  const domain::HostDescriptor first = flow.complete(*payload, "Account");
  const domain::HostDescriptor second = flow.complete(*payload, "Account");
  // The same payload and name are completed twice, so only a fresh id can tell the two hosts
  // apart.
  EXPECT_NE(first.id, second.id);
  // A UUID text has 32 hex digits and four dashes.
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.name, "Account");
  EXPECT_EQ(first.payload, *payload);
  EXPECT_TRUE(first.requiresEncryption);
}

}  // namespace happy_types_test
}  // namespace varn::happy
