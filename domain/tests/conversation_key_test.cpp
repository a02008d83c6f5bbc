/*
 * Checks that a conversation key is identified by its two ids and not by the joined text from
 * id(). Equality, hashing and JSON are tested together, because keys serve in hash containers and
 * must survive a round trip unchanged, down to embedded NUL bytes.
 */
#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

#include "domain/conversation_key.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace conversation_key_test {

using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

TEST(ConversationKey, IdJoinsBothIdsWithOneSlash) {
  EXPECT_EQ((ConversationKey{"mac-1", "thread-7"}.id()), "mac-1/thread-7");
  EXPECT_EQ((ConversationKey{"", ""}.id()), "/");
}

TEST(ConversationKey, KeysSharingAnIdStayApartInMaps) {
  // Both keys join to "a/b/c", so the joined text is no unique identity. The map must hash and
  // compare the two fields, or one entry would swallow the other.
  const ConversationKey left{"a/b", "c"};
  const ConversationKey right{"a", "b/c"};
  EXPECT_EQ(left.id(), right.id());
  EXPECT_NE(left, right);
  std::unordered_map<ConversationKey, int> byKey{{left, 1}, {right, 2}};
  EXPECT_EQ(byKey.size(), 2u);
  EXPECT_EQ(byKey.at(left), 1);
  EXPECT_EQ(byKey.at(right), 2);
}

TEST(ConversationKey, IdsWithNulAreKeptWhole) {
  // The explicit lengths matter: built from the bare literal, the string would end at the first
  // NUL and become just "h".
  const ConversationKey key{std::string("h\0x", 3), std::string("a\0", 2)};
  EXPECT_EQ(key.id(), std::string("h\0x/a\0", 6));
  EXPECT_NE(key, (ConversationKey{"h", "a"}));
  const auto text = encodeJsonText(key);
  EXPECT_EQ(text, R"({"agentID":"a\u0000","hostID":"h\u0000x"})");
  EXPECT_EQ(decodeJsonText<ConversationKey>(text), key);
}

TEST(ConversationKey, CanonicallyEquivalentIdsAreOneKey) {
  // "é" precomposed and as "e" + combining acute.
  const ConversationKey composed{"h", "caf\xC3\xA9"};
  const ConversationKey decomposed{"h", "cafe\xCC\x81"};
  EXPECT_EQ(composed, decomposed);
  // Equality alone is not enough here. The hash must also treat both spellings alike, or the set
  // could hold two entries for one key.
  std::unordered_set<ConversationKey> keys{composed, decomposed};
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_NE(composed, (ConversationKey{"h", "CAF\xC3\x89"}));  // no case folding
}

TEST(ConversationKey, JsonFormAndFailures) {
  const ConversationKey key{"mac-1", "thread-7"};
  EXPECT_EQ(encodeJsonText(key), R"({"agentID":"thread-7","hostID":"mac-1"})");
  EXPECT_EQ(decodeJsonText<ConversationKey>(encodeJsonText(key)), key);
  // Unknown members are ignored, while a missing, null or non-string id is refused, as is an array
  // in place of the object.
  EXPECT_EQ(decodeJsonText<ConversationKey>(R"({"agentID":"t","hostID":"h","extra":1})"), (ConversationKey{"h", "t"}));
  for (const char* bad : {R"({"hostID":"h"})", R"({"hostID":"h","agentID":null})", R"({"hostID":"h","agentID":7})",
                          R"(["h","t"])"}) {
    EXPECT_THROW(decodeJsonText<ConversationKey>(bad), DecodeError) << bad;
  }
}

}  // namespace conversation_key_test
}  // namespace varn::domain
