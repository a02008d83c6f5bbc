#include "support/slot_index.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace slot_index_test {

using varn::support::SlotIndex;

struct Row {
  std::string id;
  int value = 0;
};
struct RowID {
  std::string_view operator()(const Row& row) const { return row.id; }
};
using Index = SlotIndex<Row, RowID>;

// Held out of line, unlike a short id, so that a moved list moves the bytes.
std::string idOf(int n) { return "message-" + std::string(24, 'x') + "-" + std::to_string(n); }

void expectFound(const Index& index, const std::vector<Row>& rows, const std::string& id, int value) {
  const auto* slot = index.find(id);
  ASSERT_NE(slot, nullptr) << id;
  EXPECT_EQ(rows[*slot].id, id);
  EXPECT_EQ(rows[*slot].value, value) << id;
}

// Filed one by one, without a reserve: the list moves its elements and the
// index grows many times over. Slots taken out and filed again under other
// ids are found by the new ids only.
TEST(SlotIndex, FindsEachSlotByItsElementsIdAsTheListGrowsAndSlotsAreReused) {
  std::vector<Row> rows;
  Index index{rows};
  constexpr int kCount = 1000;
  for (int n = 0; n < kCount; ++n) {
    rows.push_back(Row{idOf(n), n});
    const auto [slot, isNew] = index.insert(rows.size() - 1);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(slot, rows.size() - 1);
  }
  ASSERT_EQ(index.size(), static_cast<std::size_t>(kCount));
  for (int n = 0; n < kCount; ++n) expectFound(index, rows, idOf(n), n);

  // An id already filed is not filed again: the holder's slot comes back.
  rows.push_back(Row{idOf(7), -1});
  const auto [holder, isNew] = index.insert(rows.size() - 1);
  EXPECT_FALSE(isNew);
  EXPECT_EQ(holder, 7u);
  rows.pop_back();

  for (int n = 0; n < kCount; n += 3) {
    const auto slot = index.erase(idOf(n));
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(*slot, static_cast<std::size_t>(n));
    rows[*slot] = Row{idOf(kCount + n), kCount + n};  // out of the index while its id changes
    index.insert(*slot);
  }
  EXPECT_FALSE(index.erase("absent").has_value());
  EXPECT_EQ(index.size(), static_cast<std::size_t>(kCount));
  for (int n = 0; n < kCount; ++n) {
    if (n % 3 == 0) {
      EXPECT_FALSE(index.contains(idOf(n))) << n;
      expectFound(index, rows, idOf(kCount + n), kCount + n);
    } else {
      expectFound(index, rows, idOf(n), n);
    }
  }
}

// Hashes worked out before, filed in a pass of their own, find the same
// slots as the ids would; the kept hashes carry the index past its reserve.
TEST(SlotIndex, SlotsFiledWithTheirHashesAreFoundByTheirIds) {
  std::vector<Row> rows;
  Index index{rows};
  index.reserve(10);
  std::vector<std::size_t> hashes;
  for (int n = 0; n < 500; ++n) {
    rows.push_back(Row{idOf(n), n});
    hashes.push_back(Index::hash(rows.back().id));
  }
  rows.push_back(Row{idOf(3), -1});  // listed twice
  hashes.push_back(Index::hash(rows.back().id));
  for (std::size_t slot = 0; slot < rows.size(); ++slot) {
    const auto [holder, isNew] = index.insert(slot, hashes[slot]);
    EXPECT_EQ(isNew, slot < 500) << slot;
    EXPECT_EQ(holder, slot < 500 ? slot : 3u);
  }
  EXPECT_EQ(index.size(), 500u);
  for (int n = 0; n < 500; ++n) expectFound(index, rows, idOf(n), n);
  std::size_t visited = 0;
  for (const auto slot : index) {
    EXPECT_LT(slot, 500u);  // not the second listing's
    ++visited;
  }
  EXPECT_EQ(visited, 500u);
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find(idOf(0)), nullptr);
}

}  // namespace slot_index_test
