#include "store/snapshot_read.h"

#include <gtest/gtest.h>

#include <string>

namespace varn::store {
namespace snapshot_read_test {

support::Uuid stamp(std::uint8_t n) {
  support::Uuid id;
  id.bytes[15] = n;
  return id;
}

// A read's copy keeps what it saw while the store's stamps change and grow
// (the table re-shards several times on the way to 5,000 entries); both sides
// answer alike for every id, and equality and `sameAs` hold across copies
// taken at different sizes.
TEST(MutationStamps, CopiesKeepWhatTheySawWhileTheTableGrows) {
  MutationStamps store;
  for (int i = 0; i < 100; ++i) store.insert_or_assign("m" + std::to_string(i), stamp(1));
  const MutationStamps early = store;
  for (int i = 100; i < 5000; ++i) store.insert_or_assign("m" + std::to_string(i), stamp(1));
  store.insert_or_assign("m7", stamp(2));
  EXPECT_EQ(store.erase("m8"), 1u);
  EXPECT_EQ(store.erase("m8"), 0u);
  const MutationStamps late = store;
  store.insert_or_assign("m4999", stamp(3));

  EXPECT_EQ(early.size(), 100u);
  EXPECT_EQ(late.size(), 4999u);
  EXPECT_EQ(store.size(), 4999u);
  for (int i = 0; i < 5000; ++i) {
    const std::string id = "m" + std::to_string(i);
    EXPECT_EQ(early.get(id), i < 100 ? std::optional(stamp(1)) : std::nullopt) << id;
  }
  EXPECT_EQ(late.get("m7"), stamp(2));
  EXPECT_FALSE(late.contains("m8"));
  EXPECT_EQ(late.get("m4999"), stamp(1));
  EXPECT_EQ(store.get("m4999"), stamp(3));

  EXPECT_TRUE(store.sameAs(late, "m1"));
  EXPECT_FALSE(store.sameAs(late, "m4999"));
  EXPECT_TRUE(store.sameAs(early, "m1"));  // copies of different sizes still compare by entry
  EXPECT_FALSE(store.sameAs(early, "m7"));
  EXPECT_FALSE(store.sameAs(early, "m200"));
  EXPECT_FALSE(store == late);
  MutationStamps rebuilt;
  for (int i = 0; i < 5000; ++i) {
    if (i != 8) rebuilt.insert_or_assign("m" + std::to_string(i), stamp(1));
  }
  rebuilt.insert_or_assign("m7", stamp(2));
  EXPECT_EQ(rebuilt, late);
  EXPECT_EQ(late, rebuilt);
  // A copy shares everything until one side writes; an erase is a write too.
  const MutationStamps shared = rebuilt;
  EXPECT_EQ(rebuilt.erase("m9"), 1u);
  EXPECT_EQ(shared.get("m9"), stamp(1));
  EXPECT_FALSE(rebuilt.sameAs(shared, "m9"));
  EXPECT_TRUE(rebuilt.sameAs(shared, "m10"));
  rebuilt.clear();
  EXPECT_EQ(shared.size(), 4999u);
  EXPECT_TRUE(rebuilt.empty());
  EXPECT_FALSE(rebuilt.contains("m1"));
}

// Erasing from full shards leaves every other entry where a lookup finds it
// (the entries after a gap move back into it), also across a regroup and in
// a copy taken between the erases.
TEST(MutationStamps, ErasesKeepTheRestReachable) {
  MutationStamps store;
  store.reserve(3000);
  const auto stampOf = [](int i) { return stamp(static_cast<std::uint8_t>(i % 200)); };
  for (int i = 0; i < 3000; ++i) store.insert_or_assign("e" + std::to_string(i), stampOf(i));
  for (int i = 0; i < 3000; i += 3) EXPECT_EQ(store.erase("e" + std::to_string(i)), 1u);
  const MutationStamps copy = store;
  for (int i = 1; i < 3000; i += 3) EXPECT_EQ(store.erase("e" + std::to_string(i)), 1u);
  for (int i = 3000; i < 9000; ++i) store.insert_or_assign("e" + std::to_string(i), stamp(7));  // regroups

  EXPECT_EQ(copy.size(), 2000u);
  EXPECT_EQ(store.size(), 7000u);
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "e" + std::to_string(i);
    const auto kept = std::optional(stampOf(i));
    EXPECT_EQ(store.get(id), i % 3 == 2 ? kept : std::nullopt) << id;
    EXPECT_EQ(copy.get(id), i % 3 != 0 ? kept : std::nullopt) << id;
  }
  for (int i = 3000; i < 9000; ++i) EXPECT_EQ(store.get("e" + std::to_string(i)), stamp(7));
}

}  // namespace snapshot_read_test
}  // namespace varn::store
