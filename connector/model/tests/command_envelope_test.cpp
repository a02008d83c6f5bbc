/*
 * Pins how a domain command becomes envelope bytes and how those bytes are read back or refused.
 * Hand-written JSON fixes the decoder's rules for versions, cases, message ids and attachments,
 * and exact golden strings fix the encoder's output. A second, independent encoder built on Json
 * documents then serves as the reference for a large set of generated commands. Those commands are
 * generated twice, once from raw texts and once from mended ones, so that an encoded command can
 * be compared with what it should decode to. The last test sends encoded commands through the
 * general device request decoder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "connector/model/data_plane_codec.h"
#include "connector/model/tests/codec_test_util.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace varn::connector {
namespace command_envelope_test {

using namespace testing;
namespace Codec = DataPlaneCodec;

// Drops the envelope's ecosystem, so tests that care about it call the decoder directly.
domain::DomainCommand decodedCommand(std::string_view payload) {
  return Codec::decodeCommandEnvelope(bytes(payload)).command;
}

// The result refers into the argument. Given a temporary command, it must be copied from before
// the full expression ends. A command of another case makes std::get throw.
const domain::SendMessageCommand& asSend(const domain::DomainCommand& command) {
  return std::get<domain::SendMessageCommand>(command);
}

// The command's text as a Json document of its members writes it: the
// encoder writes the text directly and must give these bytes.
support::Json documentAttachment(const domain::PreparedImagePayload& payload) {
  // The order of assignment does not matter for the comparison as long as the Json writer sorts
  // keys: the golden strings of EncodedBytes list them alphabetically, e.g. "attachmentID" before
  // "data" before "kind".
  support::Json object = support::Json::object();
  if (const auto* reference = std::get_if<domain::PreparedImageReference>(&payload)) {
    const domain::AttachmentRef& ref = reference->ref;
    object["kind"] = "reference";
    object["ref"] = ref.ref;
    object["mimeType"] = ref.mimeType;
    // An absent optional leaves its key out instead of writing null, while a present zero or empty
    // string is still written.
    if (ref.name) object["name"] = *ref.name;
    if (ref.pixelWidth) object["pixelWidth"] = *ref.pixelWidth;
    if (ref.pixelHeight) object["pixelHeight"] = *ref.pixelHeight;
    if (ref.byteSize) object["byteSize"] = *ref.byteSize;
    if (ref.echoOutboxKey) object["echoOutboxKey"] = *ref.echoOutboxKey;
  } else if (const auto* inlined = std::get_if<domain::PreparedImageInline>(&payload)) {
    object["kind"] = "inline";
    object["data"] = support::base64Encode(inlined->data);
    object["mimeType"] = inlined->mimeType;
    object["attachmentID"] = inlined->attachmentID;
  } else {
    // A fork context lands here and keeps nothing but this marker, so its content cannot be
    // recovered from the text.
    object["kind"] = "unsupported";
  }
  return object;
}

std::string documentText(const domain::DomainCommand& command, Ecosystem eco,
                         const std::optional<std::string>& openCodeAgent) {
  support::Json body = support::Json::object();
  if (const auto* send = std::get_if<domain::SendMessageCommand>(&command)) {
    body["case"] = "sendMessage";
    body["agentID"] = send->agentID;
    body["text"] = send->text;
    // Set before the loop so that a message without attachments still writes "attachments":[] and
    // does not lose the key.
    body["attachments"] = support::Json::array();
    for (const auto& attachment : send->attachments) body["attachments"].push_back(documentAttachment(attachment));
    body["messageID"] = send->messageID;
    // The agent belongs to messages alone. For the other two cases a given agent is left out of
    // the text.
    if (openCodeAgent) body["agent"] = *openCodeAgent;
  } else if (const auto* respond = std::get_if<domain::RespondToPermissionCommand>(&command)) {
    body["case"] = "respondToPermission";
    body["requestID"] = respond->requestID;
    body["actionID"] = respond->actionID;
  } else if (const auto* interrupt = std::get_if<domain::InterruptCommand>(&command)) {
    body["case"] = "interrupt";
    body["agentID"] = interrupt->agentID;
  }
  support::Json envelope = support::Json::object();
  envelope["v"] = Codec::uplinkVersion;
  envelope["eco"] = std::string(support::rawValue(eco));
  envelope["command"] = std::move(body);
  return support::writeJson(envelope);
}

// Texts the writer must escape or mend: quotes, backslash, "/", every control
// byte, U+007F, U+2028, multi-byte characters, invalid UTF-8 (a stray
// continuation, a cut sequence, an overlong form, a surrogate, past U+10FFFF),
// empty and long.
std::vector<std::string> awkwardTexts() {
  // Built byte by byte because the first control is NUL, which would end a string made from a
  // plain literal. With U+007F added the text is 33 bytes long.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls += "\x7F";
  return {"",
          "please run the tests",
          "quote \" backslash \\ slash / </script> \\u0041",
          controls,
          "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE2\x80\xA8 \xEF\xBB\xBF",
          "bad \xFF\xFE \x80 cut \xC3",
          "\xC0\xAF overlong \xED\xA0\x80 surrogate \xF4\x90\x80\x80 beyond",
          std::string(20000, 'x') + "\"\n\xC3\xA9" + std::string(3000, '/')};
}

struct EncodedCase {
  domain::DomainCommand command;
  std::optional<std::string> openCodeAgent;
};

// Every shape of command, its texts taken from `texts` in turn: a message
// with and without the agent, with no attachment, with each kind (the
// reference's optional fields absent and present, at the ends of the 64-bit
// range) and with several; a permission answer; an interrupt.
std::vector<EncodedCase> commandCases(const std::vector<std::string>& texts) {
  // Indexes wrap around, so neighbours such as i + 3 stay valid for the last text. With the eight
  // texts of awkwardTexts, at(9) is the second one.
  const auto at = [&](std::size_t i) { return texts[i % texts.size()]; };
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  support::Bytes allBytes;
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<std::uint8_t>(b));
  // The lengths 0, 1, 2 and 3 cover each form of base64 padding: one byte FF gives "/w==", the two
  // bytes 0 and 1 give "AAE=". The bytes FB FF BF give "+/+/", the two characters outside letters
  // and digits. The last two entries add each byte value once and a long run.
  const support::Bytes data[] = {{}, {0xFF}, {0, 1}, {0xFB, 0xFF, 0xBF}, allBytes, support::Bytes(30001, 0xA5)};
  std::vector<EncodedCase> cases;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The numbers vary with k: k = 0 gives width -1, the highest height and size 0, while k = 1
    // gives width -2, the lowest height and size 1. Negative values and zero must be written like
    // others, since the fields are merely optional.
    const auto reference = [&](std::size_t k) {
      return domain::PreparedImageReference{{at(i + k), at(i + k + 1), at(i + k + 2), -1 - std::int64_t(k),
                                             k % 2 ? lowest : highest, std::int64_t(k), at(i + k + 3)}};
    };
    // The name is absent explicitly and the four fields after the MIME type by default, so this
    // reference writes just kind, ref and mimeType.
    const domain::PreparedImagePayload bare = domain::PreparedImageReference{{at(i), std::nullopt, at(i + 1)}};
    // Six data entries against eight texts means each entry is used at least once and the first
    // two again.
    const domain::PreparedImagePayload inlined = domain::PreparedImageInline{data[i % std::size(data)], at(i + 2), at(i)};
    const domain::PreparedImagePayload fork = domain::PreparedImagePaseoForkContext{{'c'}};
    cases.push_back({domain::SendMessageCommand{at(i), at(i + 1), {}, at(i + 2)}, std::nullopt});
    // For one of the texts the agent here is the empty string, which is present and must be
    // written as "agent":"", unlike std::nullopt in the case before.
    cases.push_back({domain::SendMessageCommand{at(i + 1), at(i), {}, at(i + 3)}, at(i + 2)});
    cases.push_back({domain::SendMessageCommand{at(i), at(i + 1), {bare}, at(i)}, std::nullopt});
    cases.push_back({domain::SendMessageCommand{at(i), at(i + 2), {reference(0)}, at(i + 1)}, at(i)});
    cases.push_back({domain::SendMessageCommand{at(i + 3), at(i), {inlined}, at(i + 1)}, std::nullopt});
    // Mixes the kinds so that separators and order within the list are exercised. Its fork context
    // makes this the one case in each group of eight that cannot be decoded again.
    cases.push_back(
        {domain::SendMessageCommand{at(i), at(i), {reference(1), inlined, bare, fork, reference(2)}, at(i)}, at(i + 1)});
    // An agent is passed with the permission answer and the interrupt too, to show that it leaves
    // no trace in their text.
    cases.push_back({domain::RespondToPermissionCommand{at(i), at(i + 1)}, at(i)});
    cases.push_back({domain::InterruptCommand{at(i)}, at(i + 1)});
  }
  return cases;
}

// Tells the round trip which commands must be refused on reading. Commands other than messages
// have no attachments and give false.
bool hasForkContext(const domain::DomainCommand& command) {
  const auto* send = std::get_if<domain::SendMessageCommand>(&command);
  return send && std::any_of(send->attachments.begin(), send->attachments.end(), [](const auto& attachment) {
           return std::holds_alternative<domain::PreparedImagePaseoForkContext>(attachment);
         });
}

TEST(CommandEnvelope, Cases) {
  // This check compares the whole envelope, so it also covers the ecosystem that decodedCommand
  // throws away.
  const auto interrupt = Codec::decodeCommandEnvelope(
      bytes(R"({"v":1,"eco":"paseo","command":{"case":"interrupt","agentID":"a1"}})"));
  EXPECT_EQ(interrupt, (Codec::CommandEnvelope{Ecosystem::paseo, domain::InterruptCommand{"a1"}}));
  EXPECT_EQ(decodedCommand(R"({"v":1,"eco":"happy","command":{"case":"respondToPermission","requestID":"r","actionID":"allow"}})"),
            domain::DomainCommand(domain::RespondToPermissionCommand{"r", "allow"}));
  // The payload has no "attachments" key at all, which reads as an empty list.
  const auto send = decodedCommand(
      R"({"v":1,"eco":"happy","command":{"case":"sendMessage","agentID":"a","text":"hi","messageID":"m1"}})");
  EXPECT_EQ(send, domain::DomainCommand(domain::SendMessageCommand{"a", "hi", {}, "m1"}));

  // The label tells how far decoding got. A body that is no object, or whose case is missing or no
  // string, is "command body". An unknown case is reported by its own value, and case names are
  // case-sensitive. A known case lacking a required field is reported under that case's name, e.g.
  // "interrupt" without its agentID.
  const std::pair<const char*, DataPlaneCodecError> refusals[] = {
      {R"({"v":2,"eco":"paseo","command":{"case":"interrupt","agentID":"a1"}})", unsupportedVersion(2)},
      {R"({"v":1,"eco":"paseo","command":{"agentID":"a1"}})", badEnvelope("command body")},
      {R"({"v":1,"eco":"paseo","command":{"case":7}})", badEnvelope("command body")},
      {R"({"v":1,"eco":"paseo","command":["interrupt"]})", badEnvelope("command body")},
      {R"({"v":1,"eco":"paseo","command":{"case":"cancel"}})", unsupportedCase("cancel")},
      {R"({"v":1,"eco":"paseo","command":{"case":"Interrupt","agentID":"a"}})", unsupportedCase("Interrupt")},
      {R"({"v":1,"eco":"paseo","command":{"case":"interrupt"}})", badEnvelope("interrupt")},
      {R"({"v":1,"eco":"paseo","command":{"case":"respondToPermission","requestID":"r"}})",
       badEnvelope("respondToPermission")},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a"}})", badEnvelope("sendMessage")},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","text":"t"}})", badEnvelope("sendMessage")},
  };
  for (const auto& [payload, error] : refusals) {
    // The init-capture copies the pointer under the same name, because a lambda cannot capture a
    // structured binding directly before C++20.
    EXPECT_TRUE(failsWith([payload = payload] { Codec::decodeCommandEnvelope(bytes(payload)); }, error)) << payload;
  }
}

TEST(CommandEnvelope, FreshMessageIDs) {
  // An id of the wrong type, here the number 5, does not refuse the message. Each decode makes up
  // a new id instead, so decoding the same bytes twice gives two different messages.
  const char* payload = R"({"v":1,"eco":"happy","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":5}})";
  const std::string first = asSend(decodedCommand(payload)).messageID;
  const std::string second = asSend(decodedCommand(payload)).messageID;
  EXPECT_NE(first, second);
  // Must be an ASSERT, since the next check dereferences the parsed value and needs the test to
  // stop if there is none.
  ASSERT_TRUE(support::Uuid::parse(first).has_value()) << first;
  EXPECT_EQ(support::Uuid::parse(first)->text(), first);  // upper-case text
}

TEST(CommandEnvelope, Attachments) {
  // The list is spliced in as raw JSON, so callers can pass values that are not lists. The
  // attachments are returned by value and outlive the temporary command.
  const auto attachments = [](std::string_view list) {
    return asSend(decodedCommand(
                      R"({"v":1,"eco":"happy","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":"m",)"
                      R"("attachments":)" +
                      std::string(list) + "}}"))
        .attachments;
  };
  // A malformed list as a whole is no attachments.
  EXPECT_TRUE(attachments(R"([{"kind":"inline","mimeType":"image/png","attachmentID":"i"},"x"])").empty());
  // An object in place of the list is read as none, and so is the list above, where the stray
  // string also discards the image before it. Lists made up of objects are judged item by item and
  // can refuse the envelope, as the checks further down show.
  EXPECT_TRUE(attachments(R"({"kind":"inline"})").empty());
  EXPECT_TRUE(attachments("[]").empty());

  // An inline image without data is empty bytes.
  EXPECT_EQ(attachments(R"([{"kind":"inline","mimeType":"image/png","attachmentID":"i"}])"),
            (std::vector<domain::PreparedImagePayload>{domain::PreparedImageInline{{}, "image/png", "i"}}));
  // "AAEC" stands for the sextets 0, 0, 4 and 2, which regroup into the bytes 0, 1 and 2.
  EXPECT_EQ(attachments(R"([{"kind":"inline","data":"AAEC","mimeType":"image/png","attachmentID":"i"}])"),
            (std::vector<domain::PreparedImagePayload>{domain::PreparedImageInline{{0, 1, 2}, "image/png", "i"}}));

  // The extra fields must begin with a comma, as they are appended to an object that already has
  // members. The index is checked, so an empty list throws here instead of reading past its end.
  const auto reference = [&](std::string_view fields) {
    const auto list = attachments(R"([{"kind":"reference","ref":"r","mimeType":"image/jpeg")" + std::string(fields) +
                                  "}]");
    return std::get<domain::PreparedImageReference>(list.at(0)).ref;
  };
  // Fractions are cut toward zero, not rounded: 1024.9 becomes 1024 and, on the next line, -0.5
  // becomes 0.
  EXPECT_EQ(reference(R"(,"byteSize":1024.9)").byteSize, 1024);
  EXPECT_EQ(reference(R"(,"byteSize":-0.5)").byteSize, 0);
  EXPECT_EQ(reference(R"(,"byteSize":9223372036854775807)").byteSize, INT64_MAX);
  // Out of the 64-bit range the size is left out rather than overflowing.
  EXPECT_EQ(reference(R"(,"byteSize":1e300)").byteSize, std::nullopt);
  EXPECT_EQ(reference(R"(,"byteSize":-1e300)").byteSize, std::nullopt);
  // This is 2^63, one more than the largest value accepted above, so the limit is exact and not
  // blurred by a conversion to double.
  EXPECT_EQ(reference(R"(,"byteSize":9223372036854775808)").byteSize, std::nullopt);
  // A number in quotes is not parsed. For an optional field the wrong type means absence, and the
  // attachment itself is kept.
  EXPECT_EQ(reference(R"(,"byteSize":"12")").byteSize, std::nullopt);
  EXPECT_EQ(reference(R"(,"pixelWidth":"640","pixelHeight":480.0)").pixelWidth, std::nullopt);
  EXPECT_EQ(reference(R"(,"pixelWidth":640,"name":"a.jpg","echoOutboxKey":"k")"),
            (domain::AttachmentRef{"r", "a.jpg", "image/jpeg", 640, std::nullopt, std::nullopt, "k"}));

  const auto refusedWith = [&](std::string_view list, const char* label) {
    EXPECT_TRUE(failsWith([&] { attachments(list); }, badEnvelope(label))) << list;
  };
  // This is the very text the encoder writes for a fork context, so such a message can be sent but
  // not decoded here.
  refusedWith(R"([{"kind":"unsupported"}])", "attachment kind");
  refusedWith(R"([{"mimeType":"image/png"}])", "attachment kind");
  refusedWith(R"([{"kind":"Inline"}])", "attachment kind");
  // In the raw literal \n is a JSON escape, so the decoded string holds a real line break. Base64
  // must come without breaks and, as the next line shows, with full padding: "AAE" has three
  // characters, not four. Absent data is accepted, malformed data is not.
  refusedWith(R"([{"kind":"inline","data":"AA\nEC","mimeType":"image/png","attachmentID":"i"}])", "attachment inline");
  refusedWith(R"([{"kind":"inline","data":"AAE","mimeType":"image/png","attachmentID":"i"}])", "attachment inline");
  refusedWith(R"([{"kind":"inline","data":"AAEC","attachmentID":"i"}])", "attachment inline");
  refusedWith(R"([{"kind":"reference","ref":"r"}])", "attachment reference");
  // One bad attachment refuses the whole envelope.
  refusedWith(R"([{"kind":"reference","ref":"r","mimeType":"m"},{"kind":"reference"}])", "attachment reference");
}

TEST(CommandEnvelope, EncodedBytes) {
  // The agent argument is given but must not show up, as this command is not a message.
  EXPECT_EQ(text(Codec::encodeCommand(domain::InterruptCommand{"a1"}, Ecosystem::herdr, "ignored")),
            R"({"command":{"agentID":"a1","case":"interrupt"},"eco":"herdr","v":1})");
  EXPECT_EQ(text(Codec::encodeCommand(domain::RespondToPermissionCommand{"r", "x"}, Ecosystem::happy, "build")),
            R"({"command":{"actionID":"x","case":"respondToPermission","requestID":"r"},"eco":"happy","v":1})");
  domain::SendMessageCommand send{"a", "hi", {}, "m"};
  EXPECT_EQ(text(Codec::encodeCommand(send, Ecosystem::opencode, "build")),
            R"({"command":{"agent":"build","agentID":"a","attachments":[],"case":"sendMessage","messageID":"m","text":"hi"},)"
            R"("eco":"opencode","v":1})");
  // The single byte FF encodes to "/w==", which also shows that the slash is written without a
  // backslash. The reference lacks its name and outbox key, and neither key appears below.
  send.attachments = {domain::PreparedImageInline{{0xFF}, "image/png", "i"},
                      domain::PreparedImageReference{{"r", std::nullopt, "image/gif", 1, 2, 3, std::nullopt}},
                      domain::PreparedImagePaseoForkContext{{'c'}}};
  EXPECT_EQ(text(Codec::encodeCommand(send, Ecosystem::paseo)),
            R"({"command":{"agentID":"a","attachments":[{"attachmentID":"i","data":"/w==","kind":"inline","mimeType":"image/png"},)"
            R"({"byteSize":3,"kind":"reference","mimeType":"image/gif","pixelHeight":2,"pixelWidth":1,"ref":"r"},)"
            R"({"kind":"unsupported"}],"case":"sendMessage","messageID":"m","text":"hi"},"eco":"paseo","v":1})");
}

// The direct text is the document's, byte for byte, for every shape, text and
// ecosystem, and reads back as the command it was made from (its invalid
// UTF-8 mended as the writer mends it; a fork context cannot be read back).
TEST(CommandEnvelope, EncodedTextIsTheDocumentsText) {
  const std::vector<std::string> texts = awkwardTexts();
  std::vector<std::string> mended;
  for (const std::string& t : texts) mended.push_back(support::sanitizeUtf8(t));
  // Guards the test itself: if mending changed nothing, the texts would hold no invalid UTF-8 and
  // the read-back comparison would prove less than it claims.
  ASSERT_NE(texts, mended);
  const std::vector<EncodedCase> cases = commandCases(texts);
  // Both lists come from the same generator and equally many texts, so index i names the same
  // shape in each. They differ only in their texts.
  const std::vector<EncodedCase> readBack = commandCases(mended);
  for (const Ecosystem eco : allEcosystems) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& [command, agent] = cases[i];
      const support::Bytes encoded = Codec::encodeCommand(command, eco, agent);
      // The unmended command goes to both writers, so they must also agree on how invalid UTF-8 is
      // mended.
      ASSERT_EQ(text(encoded), documentText(command, eco, agent)) << "case " << i << " " << support::rawValue(eco);
      if (hasForkContext(command)) {
        // The valid attachments ahead of the fork context do not help, as one unreadable kind
        // refuses the envelope.
        EXPECT_TRUE(failsWith([&] { Codec::decodeCommandEnvelope(encoded); }, badEnvelope("attachment kind")));
      } else {
        // The expected command comes from the mended list, because the invalid bytes of the source
        // cannot return. The agent is not compared here; the device request test below covers it.
        EXPECT_EQ(Codec::decodeCommandEnvelope(encoded), (Codec::CommandEnvelope{eco, readBack[i].command}))
            << "case " << i << " " << support::rawValue(eco);
      }
    }
  }
}

TEST(CommandEnvelope, RoundTripsThroughTheDeviceRequestDecoder) {
  // If the decoder took the bytes for another kind of request, std::get would throw and fail the
  // test.
  const auto viaDeviceRequest = [](const domain::DomainCommand& command, Ecosystem eco,
                                   std::optional<std::string> agent) {
    return std::get<Codec::request::Command>(Codec::decodeDeviceRequest(Codec::encodeCommand(command, eco, agent)));
  };
  const domain::RespondToPermissionCommand respond{"r", "x"};
  // The agent "build" is passed in but comes back absent, since the encoder writes it for messages
  // alone.
  EXPECT_EQ(viaDeviceRequest(respond, Ecosystem::happy, "build"),
            (Codec::request::Command{Ecosystem::happy, respond, std::nullopt}));
  const domain::SendMessageCommand send{
      "a", "hi",
      {domain::PreparedImageInline{{1, 2, 3, 4}, "image/png", "i"},
       domain::PreparedImageReference{{"r", "n", "image/gif", 1, 2, 3, "k"}}},
      "m"};
  // A message does carry its agent through, and both attachments return with their optional fields
  // intact.
  EXPECT_EQ(viaDeviceRequest(send, Ecosystem::opencode, "plan"),
            (Codec::request::Command{Ecosystem::opencode, send, "plan"}));
  // Works on a copy that differs from the accepted message by one added fork context, so the
  // refusal can have no other cause.
  domain::SendMessageCommand fork = send;
  fork.attachments.push_back(domain::PreparedImagePaseoForkContext{{'x'}});
  EXPECT_TRUE(failsWith([&] { viaDeviceRequest(fork, Ecosystem::paseo, std::nullopt); }, badEnvelope("attachment kind")));
}

}  // namespace command_envelope_test
}  // namespace varn::connector
