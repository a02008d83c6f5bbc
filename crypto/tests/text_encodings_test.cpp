#include <gtest/gtest.h>

#include "crypto/random_bytes.h"
#include "crypto/text_encodings.h"

namespace varn::crypto {
namespace text_encodings_test {

// RFC 4648, section 10, without the "=" padding that this form never writes.
TEST(Base32, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "MY======"}, {"fo", "MZXQ===="}, {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI======"},
  };
  for (const auto& [plain, padded] : vectors) {
    std::string unpadded(padded);
    unpadded.erase(unpadded.find_last_not_of('=') + 1);
    EXPECT_EQ(base32Encode(support::asBytes(plain)), unpadded);
    EXPECT_EQ(base32Decode(padded), support::toBytes(plain));
    EXPECT_EQ(base32Decode(unpadded), support::toBytes(plain));
  }
  EXPECT_EQ(base32Encode(Bytes(32, 0xFF)).size(), 52u);
  for (const std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u}) {
    const Bytes bytes = randomBytes(n);
    const std::string text = base32Encode(bytes);
    EXPECT_EQ(text.size(), (8 * n + 4) / 5);
    EXPECT_EQ(base32Decode(text), bytes);
  }
}

TEST(Base32, DecodingIsLenient) {
  const Bytes f = support::toBytes("f");
  const std::pair<const char*, Bytes> cases[] = {
      {"MY======", f},
      {"my======", f},
      {"M Y", f},
      {"m-y\n", f},
      {"M0Y189", f},            // digits outside the alphabet are passed over
      {"\xC3\xA9MY\xFF", f},    // so are other characters and invalid UTF-8
      {"", Bytes{}},
      {"M", Bytes{}},           // 5 leftover bits are dropped
      {"MZ", Bytes{0x66}},      // the leftover bits need not be zero
      // Full Unicode upper-casing: dotless i becomes "I", long s becomes "S".
      {"\xC4\xB1\xC4\xB1", support::toBytes("B")},  // "ıı" reads as "II"
      {"\xC5\xBF\xC5\xBF", Bytes{0x94}},           // "ſſ" reads as "SS"
  };
  for (const auto& [text, expected] : cases) {
    const auto decoded = base32Decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, expected) << text;
  }
}

TEST(Base64Url, ConvertsAlphabetAndPads) {
  const std::pair<const char*, const char*> cases[] = {
      {"-_", "+/=="}, {"abcd", "abcd"}, {"a", "a==="}, {"abc", "abc="}, {"", ""}, {"ab-_cd", "ab+/cd=="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64URLToBase64(in), out) << in;
}

}  // namespace text_encodings_test
}  // namespace varn::crypto
