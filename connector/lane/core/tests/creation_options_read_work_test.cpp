// The creation-options read work: its keys, and the reads it cancels when
// sessions end.

#include "connector/lane/core/creation_options_read_work.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace creation_options_read_work_test {

using namespace varn;
using namespace varn::connector;

TEST(CreationOptionsReadWork, ReadKeysDifferByRequestID) {
  const support::Uuid conn = support::Uuid::random();
  const support::Uuid gen = support::Uuid::random();
  const CreationOptionsReadKey a{conn, gen, "r1"};
  const CreationOptionsReadKey b{conn, gen, "r2"};
  const CreationOptionsReadKey c{conn, gen, "r1"};
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == c);
  // Equal keys must hash alike, or the lookup below could miss the entry.
  EXPECT_EQ(CreationOptionsReadKeyHash{}(a), CreationOptionsReadKeyHash{}(c));
  std::unordered_map<CreationOptionsReadKey, int, CreationOptionsReadKeyHash> work{{a, 1}, {b, 2}};
  EXPECT_EQ(work.size(), 2u);
  // The key c was built separately from a but has the same three parts, so it finds the value 1; b
  // differs in the request ID alone and keeps an entry of its own.
  EXPECT_EQ(work.at(c), 1);
}

}  // namespace creation_options_read_work_test
