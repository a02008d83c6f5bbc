#include <gtest/gtest.h>

#include "connector/model/data_plane_codec.h"
#include "connector/model/tests/codec_test_util.h"
#include "support/uuid.h"

namespace varn::connector {
namespace command_envelope_test {

using namespace testing;
namespace Codec = DataPlaneCodec;

domain::DomainCommand decodedCommand(std::string_view payload) {
  return Codec::decodeCommandEnvelope(bytes(payload)).command;
}

const domain::SendMessageCommand& asSend(const domain::DomainCommand& command) {
  return std::get<domain::SendMessageCommand>(command);
}

TEST(CommandEnvelope, Cases) {
  const auto interrupt = Codec::decodeCommandEnvelope(
      bytes(R"({"v":1,"eco":"paseo","command":{"case":"interrupt","agentID":"a1"}})"));
  EXPECT_EQ(interrupt, (Codec::CommandEnvelope{Ecosystem::paseo, domain::InterruptCommand{"a1"}}));
  EXPECT_EQ(decodedCommand(R"({"v":1,"eco":"happy","command":{"case":"respondToPermission","requestID":"r","actionID":"allow"}})"),
            domain::DomainCommand(domain::RespondToPermissionCommand{"r", "allow"}));
  const auto send = decodedCommand(
      R"({"v":1,"eco":"happy","command":{"case":"sendMessage","agentID":"a","text":"hi","messageID":"m1"}})");
  EXPECT_EQ(send, domain::DomainCommand(domain::SendMessageCommand{"a", "hi", {}, "m1"}));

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
    EXPECT_TRUE(failsWith([&] { Codec::decodeCommandEnvelope(bytes(payload)); }, error)) << payload;
  }
}

TEST(CommandEnvelope, FreshMessageIDs) {
  const char* payload = R"({"v":1,"eco":"happy","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":5}})";
  const std::string first = asSend(decodedCommand(payload)).messageID;
  const std::string second = asSend(decodedCommand(payload)).messageID;
  EXPECT_NE(first, second);
  ASSERT_TRUE(support::Uuid::parse(first).has_value()) << first;
  EXPECT_EQ(support::Uuid::parse(first)->text(), first);  // upper-case text
}

TEST(CommandEnvelope, Attachments) {
  const auto attachments = [](std::string_view list) {
    return asSend(decodedCommand(
                      R"({"v":1,"eco":"happy","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":"m",)"
                      R"("attachments":)" +
                      std::string(list) + "}}"))
        .attachments;
  };
  // A malformed list as a whole is no attachments.
  EXPECT_TRUE(attachments(R"([{"kind":"inline","mimeType":"image/png","attachmentID":"i"},"x"])").empty());
  EXPECT_TRUE(attachments(R"({"kind":"inline"})").empty());
  EXPECT_TRUE(attachments("[]").empty());

  // An inline image without data is empty bytes.
  EXPECT_EQ(attachments(R"([{"kind":"inline","mimeType":"image/png","attachmentID":"i"}])"),
            (std::vector<domain::PreparedImagePayload>{domain::PreparedImageInline{{}, "image/png", "i"}}));
  EXPECT_EQ(attachments(R"([{"kind":"inline","data":"AAEC","mimeType":"image/png","attachmentID":"i"}])"),
            (std::vector<domain::PreparedImagePayload>{domain::PreparedImageInline{{0, 1, 2}, "image/png", "i"}}));

  const auto reference = [&](std::string_view fields) {
    const auto list = attachments(R"([{"kind":"reference","ref":"r","mimeType":"image/jpeg")" + std::string(fields) +
                                  "}]");
    return std::get<domain::PreparedImageReference>(list.at(0)).ref;
  };
  EXPECT_EQ(reference(R"(,"byteSize":1024.9)").byteSize, 1024);
  EXPECT_EQ(reference(R"(,"byteSize":-0.5)").byteSize, 0);
  EXPECT_EQ(reference(R"(,"byteSize":9223372036854775807)").byteSize, INT64_MAX);
  // Out of the 64-bit range the size is left out rather than overflowing.
  EXPECT_EQ(reference(R"(,"byteSize":1e300)").byteSize, std::nullopt);
  EXPECT_EQ(reference(R"(,"byteSize":-1e300)").byteSize, std::nullopt);
  EXPECT_EQ(reference(R"(,"byteSize":9223372036854775808)").byteSize, std::nullopt);
  EXPECT_EQ(reference(R"(,"byteSize":"12")").byteSize, std::nullopt);
  EXPECT_EQ(reference(R"(,"pixelWidth":"640","pixelHeight":480.0)").pixelWidth, std::nullopt);
  EXPECT_EQ(reference(R"(,"pixelWidth":640,"name":"a.jpg","echoOutboxKey":"k")"),
            (domain::AttachmentRef{"r", "a.jpg", "image/jpeg", 640, std::nullopt, std::nullopt, "k"}));

  const auto refusedWith = [&](std::string_view list, const char* label) {
    EXPECT_TRUE(failsWith([&] { attachments(list); }, badEnvelope(label))) << list;
  };
  refusedWith(R"([{"kind":"unsupported"}])", "attachment kind");
  refusedWith(R"([{"mimeType":"image/png"}])", "attachment kind");
  refusedWith(R"([{"kind":"Inline"}])", "attachment kind");
  refusedWith(R"([{"kind":"inline","data":"AA\nEC","mimeType":"image/png","attachmentID":"i"}])", "attachment inline");
  refusedWith(R"([{"kind":"inline","data":"AAE","mimeType":"image/png","attachmentID":"i"}])", "attachment inline");
  refusedWith(R"([{"kind":"inline","data":"AAEC","attachmentID":"i"}])", "attachment inline");
  refusedWith(R"([{"kind":"reference","ref":"r"}])", "attachment reference");
  // One bad attachment refuses the whole envelope.
  refusedWith(R"([{"kind":"reference","ref":"r","mimeType":"m"},{"kind":"reference"}])", "attachment reference");
}

TEST(CommandEnvelope, EncodedBytes) {
  EXPECT_EQ(text(Codec::encodeCommand(domain::InterruptCommand{"a1"}, Ecosystem::herdr, "ignored")),
            R"({"command":{"agentID":"a1","case":"interrupt"},"eco":"herdr","v":1})");
  EXPECT_EQ(text(Codec::encodeCommand(domain::RespondToPermissionCommand{"r", "x"}, Ecosystem::happy, "build")),
            R"({"command":{"actionID":"x","case":"respondToPermission","requestID":"r"},"eco":"happy","v":1})");
  domain::SendMessageCommand send{"a", "hi", {}, "m"};
  EXPECT_EQ(text(Codec::encodeCommand(send, Ecosystem::opencode, "build")),
            R"({"command":{"agent":"build","agentID":"a","attachments":[],"case":"sendMessage","messageID":"m","text":"hi"},)"
            R"("eco":"opencode","v":1})");
  send.attachments = {domain::PreparedImageInline{{0xFF}, "image/png", "i"},
                      domain::PreparedImageReference{{"r", std::nullopt, "image/gif", 1, 2, 3, std::nullopt}},
                      domain::PreparedImagePaseoForkContext{{'c'}}};
  EXPECT_EQ(text(Codec::encodeCommand(send, Ecosystem::paseo)),
            R"({"command":{"agentID":"a","attachments":[{"attachmentID":"i","data":"/w==","kind":"inline","mimeType":"image/png"},)"
            R"({"byteSize":3,"kind":"reference","mimeType":"image/gif","pixelHeight":2,"pixelWidth":1,"ref":"r"},)"
            R"({"kind":"unsupported"}],"case":"sendMessage","messageID":"m","text":"hi"},"eco":"paseo","v":1})");
}

TEST(CommandEnvelope, RoundTripsThroughTheDeviceRequestDecoder) {
  const auto viaDeviceRequest = [](const domain::DomainCommand& command, Ecosystem eco,
                                   std::optional<std::string> agent) {
    return std::get<Codec::request::Command>(Codec::decodeDeviceRequest(Codec::encodeCommand(command, eco, agent)));
  };
  const domain::RespondToPermissionCommand respond{"r", "x"};
  EXPECT_EQ(viaDeviceRequest(respond, Ecosystem::happy, "build"),
            (Codec::request::Command{Ecosystem::happy, respond, std::nullopt}));
  const domain::SendMessageCommand send{
      "a", "hi",
      {domain::PreparedImageInline{{1, 2, 3, 4}, "image/png", "i"},
       domain::PreparedImageReference{{"r", "n", "image/gif", 1, 2, 3, "k"}}},
      "m"};
  EXPECT_EQ(viaDeviceRequest(send, Ecosystem::opencode, "plan"),
            (Codec::request::Command{Ecosystem::opencode, send, "plan"}));
  domain::SendMessageCommand fork = send;
  fork.attachments.push_back(domain::PreparedImagePaseoForkContext{{'x'}});
  EXPECT_TRUE(failsWith([&] { viaDeviceRequest(fork, Ecosystem::paseo, std::nullopt); }, badEnvelope("attachment kind")));
}

}  // namespace command_envelope_test
}  // namespace varn::connector
