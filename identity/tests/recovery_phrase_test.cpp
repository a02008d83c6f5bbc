/*
 * Checks the text form of a 32-byte secret in both directions: formatting it into dashed groups,
 * parsing back what a person may have typed, and refusing texts of other lengths. The tests share
 * one fixed secret, so a failure repeats exactly.
 */
#include <gtest/gtest.h>

#include "identity/recovery_phrase.h"

namespace varn::identity {
namespace recovery_phrase_test {

using support::Bytes;

Bytes secret32() {
  Bytes secret(32);
  // 37 is odd, so the 32 bytes all differ modulo 256 (11, 48, 85 and on) and a swapped pair would
  // show.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return secret;
}

TEST(RecoveryPhrase, FormatsElevenGroups) {
  EXPECT_EQ(RecoveryPhrase::format(Bytes(31, 1)), "");
  EXPECT_EQ(RecoveryPhrase::format(Bytes(33, 1)), "");
  EXPECT_EQ(RecoveryPhrase::format(Bytes(32, 0)), "AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-AA");
  const std::string phrase = RecoveryPhrase::format(secret32());
  // 256 bits at 5 per character need 52 characters; ten dashes between the eleven groups make 62.
  ASSERT_EQ(phrase.size(), 62u);
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (i % 6 == 5) {
      EXPECT_EQ(phrase[i], '-') << i;
    } else {
      EXPECT_TRUE((phrase[i] >= 'A' && phrase[i] <= 'Z') || (phrase[i] >= '2' && phrase[i] <= '7')) << i;
    }
  }
}

TEST(RecoveryPhrase, ParsesWhatPeopleType) {
  const Bytes secret = secret32();
  const std::string phrase = RecoveryPhrase::format(secret);
  std::string lower = phrase;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string joined;
  for (const char c : phrase) {
    if (c != '-') joined.push_back(c);
  }
  for (const std::string& typed : {phrase, lower, joined, "  \n" + phrase + "\r\n\t", "\xC2\xA0" + phrase}) {
    EXPECT_EQ(RecoveryPhrase::parse(typed), secret) << typed;
  }
  // 52 characters carry 260 bits: of the last character only the top bit is
  // read, its four low bits are not.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const std::size_t last = alphabet.find(phrase.back());
  std::string lowBitsChanged = phrase;
  // Keeps the top bit of the five-bit index and flips the rest: index 0 becomes 15 ('P'), while
  // flipping the top bit gives 16 ('Q').
  lowBitsChanged.back() = alphabet[(last & 0x10) | (~last & 0x0F)];
  EXPECT_EQ(RecoveryPhrase::parse(lowBitsChanged), secret);
  std::string topBitChanged = phrase;
  topBitChanged.back() = alphabet[last ^ 0x10];
  EXPECT_NE(RecoveryPhrase::parse(topBitChanged), secret);
}

TEST(RecoveryPhrase, RefusesOtherLengths) {
  const std::string phrase = RecoveryPhrase::format(secret32());
  // Without dashes the cut phrase has 46 characters and the extended one 62, against the 52 of a
  // whole phrase.
  for (const std::string& text : {std::string(), std::string("hello"), phrase.substr(0, 55), phrase + "-AAAAA-AAAAA",
                                  std::string(5000, 'A')}) {
    EXPECT_EQ(RecoveryPhrase::parse(text), std::nullopt) << text;
  }
}

}  // namespace recovery_phrase_test
}  // namespace varn::identity
