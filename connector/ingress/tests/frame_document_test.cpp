// The ingress's one-pass reader of frame documents against the general
// parser: the same texts refused, the same documents built; and the service
// a plaintext names for the logs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "connector/ingress/frame_document.h"
#include "connector/ingress/fuzz/targets.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/ingress/routed_request.h"
#include "connector/model/data_plane_codec.h"
#include "support/error.h"
#include "support/bytes.h"
#include "support/json_library.h"

namespace varn::connector {
namespace frame_document_test {

using ingress_detail::readFrameDocument;

support::ByteView viewOf(const std::string& text) {
  return support::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool reads(const std::string& text) {
  support::Json out;
  return readFrameDocument(text, out);
}

TEST(FrameDocument, AgreesWithTheGeneralParser) {
  const std::vector<std::string> texts = {
      R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a1","text":"hi","messageID":"m"}})",
      " \t\r\n[ 1 , 2 ]\n",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      "[0,-0,1,-1,9223372036854775807,9223372036854775808,-9223372036854775808,-9223372036854775809]",
      "[18446744073709551615,18446744073709551616,1.0,1e2,1E+2,1e-2,-0.0,1e-400,1e400,-1e400]",
      "[01]", "[-]", "[1.]", "[.5]", "[1e]", "[+1]", "[1.5.2]", "[0x10]", "[Infinity]", "[NaN]",
      R"(["\u00e9","\uD83D\uDE00","\ud800","\udc00","\ud800\u0041","\u12G4","\x","\/"])",
      R"({"a":1,"a":2})", R"({"a":{"b":1},"a":[1]})", " { \"a\" :\t1 ,\n\"b\"\r: [ ] , \"c\": { } } ", R"({"a":1 ,})", R"({"a":1,})", "[1,]", "{1:2}", R"({"a" 1})", "{,}",
      // What follows a member's value: the separator right there, after space, or neither.
      R"({"a":1)", "{\"a\":1 ", "{\"a\":\"s\"\t}", R"({"a":1x})", R"({"a":1;"b":2})", "{\"a\":[1]\n,\"b\":{} }",
      std::string("{\"a\":1\0}", 8),
      "[\"caf\xC3\xA9\"]", "[\"\xC3\"]", "[\"\xC0\xAF\"]", "[\"\xE0\x80\xAF\"]", "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]", "[\"\xF0\x9F\x98\x80\"]", "[\"\xFF\"]", "[\"\x7F\"]",
      std::string("[\"a\0b\"]", 7), std::string("{}\0 junk", 8), std::string("[1\0]", 4), std::string("\0", 1),
      "[\"tab\there\"]", "true", "tru", "nullx", "false ", "", "  ", "\"text\"", "[\"unterminated",
      std::string(512, '[') + std::string(512, ']'), std::string(513, '[') + std::string(513, ']'),
      std::string("{}\0", 3) + std::string(513, '{'), std::string("{}\0", 3) + std::string(512, '{'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_NO_THROW(fuzz::frameDocument(viewOf(text)));
  }
}

// Strings are scanned sixteen bytes at a time where the text has them, then
// eight at a time: every byte that ends a plain run
// (escapes, \u sequences and surrogate pairs, multi-byte and invalid UTF-8,
// control bytes, the closing quote) at every place in and across those
// words, after and before plain runs of any length, in a document and in a
// command frame's text, reads as the general parser reads it.
TEST(FrameDocument, StringsAgreeWithTheGeneralParserAtEveryOffset) {
  const std::vector<std::string> stops = {
      "\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "\\uD83D\\uDE00", "\\ud800", "\\udc00", "\\ud800\\u0041", "\\u12G4",
      "\\x", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "\x80",
      std::string("\0", 1), "\x01", "\x1F", "\t", "\x7F", " ", "!", "#", "[", "]", "\"", ""};
  for (const std::string& stop : stops) {
    for (std::size_t before = 0; before <= 33; ++before) {
      for (std::size_t after = 0; after <= 9; ++after) {
        const std::string content = std::string(before, 'a') + stop + std::string(after, 'b');
        const std::string document = "[\"" + content + "\"]";
        const std::string command = R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":")" +
                                    content + R"(","messageID":"m"}})";
        for (const std::string& text : {document, command, "\"" + content}) {
          SCOPED_TRACE(testing::PrintToString(text));
          ASSERT_NO_THROW(fuzz::frameDocument(viewOf(text)));
        }
      }
    }
  }
  support::Json out;
  ASSERT_TRUE(readFrameDocument("[\"" + std::string(40, 'x') + "\\n" + std::string(30, 'y') + "\"]", out));
  EXPECT_EQ(out[0], std::string(40, 'x') + "\n" + std::string(30, 'y'));
}

TEST(FrameDocument, KeepsNumberKindsAndTheLastOfARepeatedKey) {
  support::Json out;
  ASSERT_TRUE(readFrameDocument(R"({"u":1,"i":-1,"d":1.0,"k":1,"k":"last"})", out));
  EXPECT_TRUE(out["u"].is_number_unsigned());
  EXPECT_TRUE(out["i"].is_number_integer() && !out["i"].is_number_unsigned());
  EXPECT_TRUE(out["d"].is_number_float());
  EXPECT_EQ(out["k"], "last");
  EXPECT_FALSE(reads(std::string(513, '[') + std::string(513, ']')));
  EXPECT_TRUE(reads(std::string(512, '[') + std::string(512, ']')));
}

// The command frame read in one pass is the request the codec decodes from
// the same bytes; every other shape is left to the codec.
TEST(CommandFrame, IsTheRequestTheCodecDecodes) {
  struct Case {
    std::string text;
    bool onePass;
  };
  const std::vector<Case> cases = {
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a1","text":"hi","attachments":[],"messageID":"m"}})", true},
      {" {\"command\":{\"agent\":\"build\",\"text\":\"caf\\u00e9\\n\\\"q\\\"\",\"messageID\":\"m\",\"case\":\"sendMessage\",\"agentID\":\"a\"},\"eco\":\"happy\",\"v\":1}\n", true},
      {"{\"v\":1,\"eco\":\"paseo\",\"command\":{\"case\":\"sendMessage\",\"agentID\":\"a\",\"text\":\"\xF0\x9F\x98\x80\",\"messageID\":\"m\"}}", true},
      {" { \"v\" : 1 ,\"eco\":\"paseo\"\t, \"command\" :\n{ \"case\" : \"sendMessage\" , \"agentID\" :\"a\", \"attachments\" : [ ] ,\"text\":\"t\" ,\"messageID\" : \"m\"} } ", true},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"t" ,}})", false},
      {R"({"v":1,"eco":"nope","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":"m"}})", false},
      {R"({"v":2,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":"m"}})", false},
      {R"({"v":1.0,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":"m"}})", false},
      {R"({"v":1,"eco":"paseo","kind":"historyPage","command":{"case":"sendMessage","agentID":"a","text":"t"}})", false},
      {R"({"v":1,"eco":"paseo","command":{"case":"interrupt","agentID":"a"}})", false},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a"}})", false},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":5,"messageID":"m"}})", false},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"t","agent":7,"messageID":"m"}})", false},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"t","text":"u","messageID":"m"}})", false},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":"m"},"x":1})", false},
      {std::string(R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"t","messageID":"m"}})") +
           std::string("\0", 1), false},
      {R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"\ud800","messageID":"m"}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const std::shared_ptr<DataPlaneCodec::request::Command> oneStep = readCommandFrame(viewOf(c.text));
    EXPECT_EQ(oneStep != nullptr, c.onePass);
    if (!oneStep) continue;
    const auto decoded =
        support::tryDecode([&] { return DataPlaneCodec::decodeDeviceRequest(viewOf(c.text)); });
    ASSERT_TRUE(decoded.has_value());
    const auto* command = std::get_if<DataPlaneCodec::request::Command>(&*decoded);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(*oneStep, *command);
  }
  // Without a message id the command gets a fresh one, as the codec gives it.
  const auto fresh = readCommandFrame(viewOf(R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"a","text":"t"}})"));
  ASSERT_NE(fresh, nullptr);
  const auto& send = std::get<domain::SendMessageCommand>(fresh->command);
  EXPECT_TRUE(support::Uuid::parse(send.messageID).has_value());
}

// The service a plaintext names: its kind, else its command's case, else
// "frame"; its eco only when it is a string.
TEST(ServiceHint, OverTheTable) {
  struct Case {
    std::string plaintext;
    std::string service;
    std::optional<std::string> eco;
  };
  const std::vector<Case> cases = {
      {"not json", "frame", std::nullopt},
      {R"([1,2])", "frame", std::nullopt},
      {R"({"kind":"","eco":"happy"})", "frame", "happy"},
      {R"({"eco":"happy","command":{"case":"sendMessage"}})", "sendMessage", "happy"},
      {R"({"eco":7,"kind":"threadCatalog"})", "threadCatalog", std::nullopt},
      {R"({"command":{"case":""}})", "frame", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plaintext);
    EXPECT_EQ(ingress_detail::decodedServiceHint(viewOf(c.plaintext)), (ingress_detail::ServiceHint{c.service, c.eco}));
  }
}

}  // namespace frame_document_test
}  // namespace varn::connector
