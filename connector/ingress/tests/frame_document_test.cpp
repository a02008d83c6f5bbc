// The ingress's one-pass reader of frame documents against the general
// parser: the same texts refused, the same documents built.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "connector/ingress/frame_document.h"
#include "connector/ingress/fuzz/targets.h"
#include "support/bytes.h"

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
      R"({"a":1,"a":2})", R"({"a":{"b":1},"a":[1]})", R"({"a":1,})", "[1,]", "{1:2}", R"({"a" 1})", "{,}",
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

}  // namespace frame_document_test
}  // namespace varn::connector
