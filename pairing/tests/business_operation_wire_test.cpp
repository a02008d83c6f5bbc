/*
 * Pins down the JSON form of business operations in both directions: commands and events are
 * encoded and compared byte for byte with fixed texts, and the same texts are decoded and compared
 * with the original values. The refusal tests feed hand-built envelopes to the two decoders and
 * turn each attempt into a string through outcomeOf, which is "returned" for a readable envelope
 * and names the error for a refused one. All tests share one request ID. Size limits and the rules
 * for writing events have tests of their own, because some of them differ between writing and
 * reading.
 */
#include <gtest/gtest.h>

#include "pairing/business_operation_wire.h"
#include "pairing/tests/wire_test_helpers.h"
#include "support/base64.h"

namespace varn::pairing {
namespace business_operation_wire_test {

namespace Ops = BusinessOperationWire;
using support::Bytes;
using testing::outcomeOf;
using testing::text;
using testing::uuid;

// The same UUID as kIDText, but parsed from lower case, so each golden comparison also proves that
// UUIDs are written in upper case.
const support::Uuid kID = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
const support::Uuid kResume = uuid("00112233-4455-6677-8899-AABBCCDDEEFF");
const std::string kIDText = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// Outcome expected for an envelope that is too large or breaks a rule. Text that is not JSON at
// all has a different outcome, unless its size already rules it out.
const std::string kInvalid = "InvalidEnvelope.invalid";

// Pastes rest between the version and the closing brace, so rest must be empty or start with a
// comma. The keys then stand in another order than the encoder writes, which the decoders must
// accept.
std::string envelopeJson(const std::string& kind, const std::string& rest) {
  return R"({"kind":")" + kind + R"(","requestID":")" + kIDText + R"(","v":1)" + rest + "}";
}

TEST(BusinessOperationWire, GoldenCommands) {
  // Keys are expected in alphabetical order. Two command types share the kind "operationRequest"
  // and are told apart by "operation" alone. An absent afterSeq is written as null, not left out,
  // which keeps it distinct from 0; the acknowledgement uses 4294967295, the largest 32-bit value.
  const struct {
    Ops::Command command;
    std::string json;
  } cases[] = {
      {Ops::RequestCommand{kID, support::toBytes("{}")},
       R"({"kind":"operationRequest","operation":"gitFacts","payload":"e30=","requestID":")" + kIDText + R"(","v":1})"},
      {Ops::ActionCommand{kID, support::toBytes("a/b")},
       R"({"kind":"operationRequest","operation":"action","payload":"YS9i","requestID":")" + kIDText + R"(","v":1})"},
      {Ops::AcknowledgeCommand{kID, 4294967295u},
       R"({"kind":"operationAck","requestID":")" + kIDText + R"(","throughSeq":4294967295,"v":1})"},
      {Ops::ResumeCommand{kID, kResume, std::nullopt},
       R"({"afterSeq":null,"kind":"operationResume","requestID":")" + kIDText +
           R"(","resumeID":"00112233-4455-6677-8899-AABBCCDDEEFF","v":1})"},
      {Ops::ResumeCommand{kID, kResume, 0},
       R"({"afterSeq":0,"kind":"operationResume","requestID":")" + kIDText +
           R"(","resumeID":"00112233-4455-6677-8899-AABBCCDDEEFF","v":1})"},
      {Ops::CancelCommand{kID}, R"({"kind":"operationCancel","requestID":")" + kIDText + R"(","v":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(Ops::encode(c.command)), c.json);
    EXPECT_EQ(Ops::decodeCommand(support::toBytes(c.json)), c.command) << c.json;
    EXPECT_EQ(Ops::requestID(c.command), kID);
  }
}

TEST(BusinessOperationWire, GoldenEvents) {
  // The sequence number is optional because a resume-unavailable event carries none, while the
  // other seven events here do.
  const auto event = [](std::optional<std::uint32_t> seq, Ops::Update update) {
    return Ops::Event{kID, seq, std::move(update)};
  };
  const Ops::Event events[] = {
      event(0, Ops::AcceptedUpdate{}),
      event(0, Ops::RejectedUpdate{Ops::Failure::busy}),
      event(1, Ops::ProgressUpdate{Ops::Stage::checkingRepository}),
      event(2, Ops::DataUpdate{support::toBytes("chunk")}),
      event(3, Ops::CompletedUpdate{5}),
      event(4, Ops::FailedUpdate{Ops::Failure::executionLimit}),
      event(5, Ops::CancelledUpdate{}),
      event(std::nullopt, Ops::ResumeUnavailableUpdate{kResume}),
  };
  const std::string id = R"("requestID":")" + kIDText + R"(")";
  // Matched with events by index, and the loop takes its length from events alone. A new event
  // therefore needs its text at the same position here, or the loop reads past the end.
  const std::string expected[] = {
      R"({"event":"accepted","kind":"operationEvent",)" + id + R"(,"seq":0,"v":1})",
      R"({"event":"rejected","kind":"operationEvent","reason":"busy",)" + id + R"(,"seq":0,"v":1})",
      R"({"event":"progress","kind":"operationEvent",)" + id + R"(,"seq":1,"stage":"checkingRepository","v":1})",
      R"({"data":"Y2h1bms=","event":"data","kind":"operationEvent",)" + id + R"(,"seq":2,"v":1})",
      R"({"byteCount":5,"event":"completed","kind":"operationEvent",)" + id + R"(,"seq":3,"v":1})",
      R"({"event":"failed","kind":"operationEvent","reason":"executionLimit",)" + id + R"(,"seq":4,"v":1})",
      R"({"event":"cancelled","kind":"operationEvent",)" + id + R"(,"seq":5,"v":1})",
      R"({"kind":"operationResumeUnavailable",)" + id + R"(,"resumeID":"00112233-4455-6677-8899-AABBCCDDEEFF","v":1})",
  };
  for (std::size_t i = 0; i < std::size(events); ++i) {
    EXPECT_EQ(text(Ops::encode(events[i])), expected[i]);
    EXPECT_EQ(Ops::decodeEvent(support::toBytes(expected[i])), events[i]) << expected[i];
  }
}

TEST(BusinessOperationWire, CommandRefusals) {
  // The payload limit counts decoded bytes. Both sizes give base64 of the same length, 6,827
  // groups or 27,308 characters, since 20,480 bytes need one padding sign and 20,481 need none.
  // Only a check after decoding can tell them apart.
  const std::string chunk20480 = support::base64Encode(Bytes(20480, 'a'));
  const std::string chunk20481 = support::base64Encode(Bytes(20481, 'a'));
  const struct {
    std::string json;
    // True for just two rows, which mark the accepted side of a boundary: version 1.0 equals 1
    // where 1.5 does not, and a payload of exactly 20,480 bytes still fits.
    bool readable;
  } cases[] = {
      {R"({"kind":"operationCancel","requestID":")" + kIDText + R"(","v":"1"})", false},
      {R"({"kind":"operationCancel","requestID":")" + kIDText + R"(","v":true})", false},
      {R"({"kind":"operationCancel","requestID":")" + kIDText + R"(","v":2})", false},
      {R"({"kind":"operationCancel","requestID":")" + kIDText + R"(","v":1.0})", true},
      {R"({"kind":"operationCancel","requestID":")" + kIDText + R"(","v":1.5})", false},
      {R"({"kind":"operationCancel","requestID":")" + kIDText + R"("})", false},
      {R"({"kind":"operationCancel","requestID":"not-a-uuid","v":1})", false},
      {R"({"kind":7,"requestID":")" + kIDText + R"(","v":1})", false},
      {R"({"kind":"operationEvent","requestID":")" + kIDText + R"(","v":1})", false},
      {envelopeJson("operationRequest", R"(,"operation":"gitFacts","payload":"")"), false},
      {envelopeJson("operationRequest", R"(,"operation":"gitFacts","payload":")" + chunk20480 + "\""), true},
      {envelopeJson("operationRequest", R"(,"operation":"gitFacts","payload":")" + chunk20481 + "\""), false},
      {envelopeJson("operationRequest", R"(,"operation":"push","payload":"e30=")"), false},
      {envelopeJson("operationRequest", R"(,"operation":"action","payload":"e30")"), false},
      {envelopeJson("operationRequest", R"(,"operation":"action","payload":"e30=\n")"), false},
      {envelopeJson("operationAck", ""), false},
      {envelopeJson("operationAck", R"(,"throughSeq":-1)"), false},
      {envelopeJson("operationAck", R"(,"throughSeq":4294967296)"), false},
      {envelopeJson("operationAck", R"(,"throughSeq":"1")"), false},
      {envelopeJson("operationResume", R"(,"resumeID":"00112233-4455-6677-8899-AABBCCDDEEFF")"), false},
      {envelopeJson("operationResume", R"(,"resumeID":"x","afterSeq":null)"), false},
      {envelopeJson("operationResume", R"(,"resumeID":"00112233-4455-6677-8899-aabbccddeeff","afterSeq":"0")"),
       false},
  };
  // The envelopes with large payloads run to more than 27,000 characters, so a failure message
  // shows the first 120 only.
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf([&] { Ops::decodeCommand(support::toBytes(c.json)); }), c.readable ? "returned" : kInvalid)
        << c.json.substr(0, 120);
  }
  // Malformed JSON keeps the JSON reader's own error, while well-formed JSON of the wrong shape,
  // such as the array below, becomes the envelope error. Callers have to expect both.
  EXPECT_EQ(outcomeOf([] { Ops::decodeCommand(support::toBytes("{")); }),
            "DecodeErrorKind.dataCorrupted: The given data was not valid JSON.");
  EXPECT_EQ(outcomeOf([] { Ops::decodeCommand(support::toBytes("[]")); }), kInvalid);
}

TEST(BusinessOperationWire, SizeLimits) {
  // A command of 32,740 bytes is read; of 32,741 bytes it is refused unread.
  const std::string base = envelopeJson("operationCancel", R"(,"pad":"")");
  // base already holds the empty pad field, so adding 32,740 minus its size in filler hits the
  // limit exactly. The decoder ignores the unknown key, and the result equals a plain cancel
  // command.
  const std::string fits = envelopeJson("operationCancel", R"(,"pad":")" + std::string(32740 - base.size(), 'x') + "\"");
  ASSERT_EQ(fits.size(), 32740u);
  EXPECT_EQ(Ops::decodeCommand(support::toBytes(fits)), Ops::Command(Ops::CancelCommand{kID}));
  std::string over = fits;
  // Two characters from the end is just before the quote that closes pad. The text stays valid
  // JSON and grows by one byte, so size is the only possible reason for the refusal.
  over.insert(over.size() - 2, "x");
  EXPECT_EQ(outcomeOf([&] { Ops::decodeCommand(support::toBytes(over)); }), kInvalid);
  // Parsing these braces would give the dataCorrupted outcome, as "{" does in CommandRefusals.
  // Getting kInvalid instead proves that the size check comes first.
  std::string garbage(32741, '{');
  EXPECT_EQ(outcomeOf([&] { Ops::decodeCommand(support::toBytes(garbage)); }), kInvalid);  // not parsed
  // Writing refuses what would not fit a sealed frame.
  EXPECT_EQ(outcomeOf([] { Ops::encode(Ops::Command(Ops::ActionCommand{kID, Bytes(25000, 1)})); }), kInvalid);
}

TEST(BusinessOperationWire, EventRefusals) {
  const std::string chunk20481 = support::base64Encode(Bytes(20481, 'a'));
  // Sequence numbers depend on the event: accepted is read at 0 and refused at 1, while failed is
  // refused at 0. Unknown keys are refused on accepted but tolerated on completed, whose byteCount
  // is read at 1,048,576 and refused at 0 and one above that.
  const struct {
    std::string rest;
    bool readable;
  } cases[] = {
      {R"(,"seq":0,"event":"accepted")", true},
      {R"(,"seq":0,"event":"accepted","extra":1)", false},
      {R"(,"seq":1,"event":"accepted")", false},
      {R"(,"seq":3,"event":"rejected","reason":"busy")", false},
      {R"(,"seq":0,"event":"failed","reason":"busy")", false},
      {R"(,"seq":1,"event":"failed","reason":"Busy")", false},
      {R"(,"seq":1,"event":"completed","byteCount":0)", false},
      {R"(,"seq":1,"event":"completed","byteCount":1048577)", false},
      {R"(,"seq":1,"event":"completed","byteCount":1048576,"extra":true)", true},
      {R"(,"seq":1,"event":"progress","stage":"queued")", false},
      {R"(,"seq":1,"event":"data","data":"")", false},
      {R"(,"seq":1,"event":"data","data":")" + chunk20481 + "\"", false},
      {R"(,"seq":1,"event":"paused")", false},
      {R"(,"event":"cancelled")", false},
      {R"(,"seq":1)", false},
  };
  for (const auto& c : cases) {
    const std::string json = envelopeJson("operationEvent", c.rest);
    EXPECT_EQ(outcomeOf([&] { Ops::decodeEvent(support::toBytes(json)); }), c.readable ? "returned" : kInvalid)
        << c.rest.substr(0, 100);
  }
  // The loop above fixes the kind to "operationEvent", so the other event kind is tried
  // separately, here without its resumeID.
  EXPECT_EQ(outcomeOf([] { Ops::decodeEvent(support::toBytes(envelopeJson("operationResumeUnavailable", ""))); }),
            kInvalid);
  // A well-formed command must not pass as an event; CommandRefusals checks the opposite
  // direction.
  EXPECT_EQ(outcomeOf([] { Ops::decodeEvent(support::toBytes(envelopeJson("operationAck", R"(,"throughSeq":1)"))); }),
            kInvalid);
}

TEST(BusinessOperationWire, EventWritingRules) {
  // A resume-unavailable event must have no sequence number, and a cancelled event must have one.
  // The encoder enforces both, so a wrong pairing fails at the sender.
  EXPECT_EQ(outcomeOf([] { Ops::encode(Ops::Event{kID, 1, Ops::ResumeUnavailableUpdate{kResume}}); }), kInvalid);
  EXPECT_EQ(outcomeOf([] { Ops::encode(Ops::Event{kID, std::nullopt, Ops::CancelledUpdate{}}); }), kInvalid);
  EXPECT_EQ(outcomeOf([] { Ops::encode(Ops::Event{kID, 1, Ops::DataUpdate{Bytes(20481, 1)}}); }), kInvalid);
  // An empty chunk is written but refused when read.
  const Bytes empty = Ops::encode(Ops::Event{kID, 1, Ops::DataUpdate{}});
  EXPECT_EQ(outcomeOf([&] { Ops::decodeEvent(empty); }), kInvalid);
}

// A resume-unavailable event does not count as terminal, although failed does. For progress, name
// gives the stage and not the word "progress".
TEST(BusinessOperationWire, KindsTerminalsAndNames) {
  EXPECT_TRUE(Ops::isCommand("operationResume"));
  EXPECT_FALSE(Ops::isCommand("operationEvent"));
  EXPECT_TRUE(Ops::isEvent("operationResumeUnavailable"));
  EXPECT_FALSE(Ops::isEvent("operationAck"));
  EXPECT_TRUE(Ops::isTerminal(Ops::FailedUpdate{}));
  EXPECT_FALSE(Ops::isTerminal(Ops::ResumeUnavailableUpdate{}));
  EXPECT_EQ(Ops::name(Ops::ProgressUpdate{Ops::Stage::encodingResult}), "encodingResult");
  EXPECT_EQ(Ops::name(Ops::ResumeUnavailableUpdate{}), "resumeUnavailable");
}

}  // namespace business_operation_wire_test
}  // namespace varn::pairing
